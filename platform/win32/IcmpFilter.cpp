// SPDX-License-Identifier: MIT
// Win32 backend: Windows Sockets has no socket filter, so every ICMP
// datagram reaches the socket and the client's own matching sorts them.
#include "platform/IcmpFilter.h"

namespace platform {

bool AttachIcmpEchoFilter(ws::TSocket, std::span<const std::uint8_t, 2>) {
    return false;
}

}  // namespace platform
