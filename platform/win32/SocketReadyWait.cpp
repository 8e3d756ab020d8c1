// SPDX-License-Identifier: MIT
// Win32 backend: the cycle receives on one socket per family here (no socket
// filters), which the socket library's select, the one a cancel wakes, takes.
#include "platform/SocketReadyWait.h"

namespace platform {

std::optional<std::int32_t> WaitReadable(std::vector<ws::TSocket>&, std::int32_t) {
    return std::nullopt;
}

}  // namespace platform
