// SPDX-License-Identifier: MIT
// Win32 backend: no socket filters; the cycle receives on one socket, whose
// queue the system does not cap.
#include "platform/IcmpShareFilter.h"

namespace platform {

bool AttachIcmpEchoShareFilter(ws::TSocket, std::span<const std::uint8_t, 2>, std::uint16_t, std::uint16_t) {
    return false;
}

bool AttachIcmpV6EchoShareFilter(ws::TSocket, std::span<const std::uint8_t, 2>, std::uint16_t, std::uint16_t) {
    return false;
}

}  // namespace platform
