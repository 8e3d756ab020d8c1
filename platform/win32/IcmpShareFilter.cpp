// SPDX-License-Identifier: MIT
// Win32 backend: no socket filters; the cycle receives on one socket, whose
// queue the system does not cap.
#include "platform/IcmpShareFilter.h"

namespace platform {

std::size_t MostIcmpEchoShares() {
    // The socket library's select takes 64 handles: both families' shares
    // and their sending sockets fit it.
    return 16;
}

bool AttachIcmpEchoShareFilter(ws::TSocket, std::span<const std::uint8_t, 2>, std::uint16_t, std::uint16_t) {
    return false;
}

bool AttachIcmpV6EchoShareFilter(ws::TSocket, std::span<const std::uint8_t, 2>, std::uint16_t, std::uint16_t) {
    return false;
}

bool PauseIcmpEchoShare(ws::TSocket, bool) { return false; }

bool ResumeIcmpEchoShare(ws::TSocket, bool) { return false; }

}  // namespace platform
