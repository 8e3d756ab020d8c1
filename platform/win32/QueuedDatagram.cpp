// SPDX-License-Identifier: MIT
// Win32 backend: Windows Sockets cannot receive without a wait on a blocking
// socket short of making it non-blocking, which costs more calls than the
// wait saves; the caller waits as before.
#include "platform/QueuedDatagram.h"

namespace platform {

std::optional<std::int32_t> ReceiveQueuedDatagram(ws::TSocket, void*, std::int32_t) {
    return std::nullopt;
}

}  // namespace platform
