// SPDX-License-Identifier: MIT
// Win32 backend: the service manager hands over no sockets and the number
// of sockets has no per-process limit to raise.
#include "platform/ListeningSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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

std::optional<TSocketHandle> TakeInheritedListener(const sockaddr&) { return std::nullopt; }

std::size_t RaiseDescriptorLimit(std::size_t wanted) { return wanted; }

void ShutdownSocket(TSocketHandle socket) noexcept { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(TSocketHandle socket) noexcept { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace platform
