// SPDX-License-Identifier: MIT
// Win32 backend: Windows Sockets 1.1 sends take no ancillary data; the time
// to live stays an option of the socket.
#include "platform/DatagramTimeToLive.h"

namespace platform {

bool DatagramsCarryTimeToLive() {
    return false;
}

std::int32_t SendToWithTimeToLive(ws::TSocket, const void*, std::int32_t, std::int32_t, const ws::TSockAddr*,
                                  std::int32_t, std::int32_t) {
    return ws::SocketError;
}

}  // namespace platform
