// SPDX-License-Identifier: MIT
// Address literals are read by the system's inet_pton on either system.
#include "platform/ListeningSocket.h"
#include "platform/SocketHeaders.h"

#include <string>

namespace platform {

std::optional<TAddressLiteral> ParseAddressLiteral(std::string_view text) {
    const std::string plain(text);
    TAddressLiteral literal;
    if (inet_pton(AF_INET, plain.c_str(), literal.Bytes.data()) == 1) return literal;
    literal.V6 = true;
    if (inet_pton(AF_INET6, plain.c_str(), literal.Bytes.data()) == 1) return literal;
    return std::nullopt;
}

}  // namespace platform
