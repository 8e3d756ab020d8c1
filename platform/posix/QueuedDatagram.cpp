// SPDX-License-Identifier: MIT
// POSIX backend: a receive with MSG_DONTWAIT, through the socket library's
// own receive so that its results (a datagram longer than the buffer too)
// are those of recv.
#include "platform/QueuedDatagram.h"

#include "platform/posix/Wsock32Internal.h"

#include <sys/socket.h>

namespace platform {

std::optional<std::int32_t> ReceiveQueuedDatagram(ws::TSocket socket, void* buffer, std::int32_t length) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return std::nullopt;
    const int lastError = wsock32::LastError();
    const int got = wsock32::ReceiveFrom(fd, static_cast<char*>(buffer), length, MSG_DONTWAIT, nullptr, nullptr);
    if (got == ws::SocketError && wsock32::LastError() == ws::WsaEwouldblock) {
        // Nothing queued is no failure: the caller's wait decides.
        wsock32::SetLastError(lastError);
        return std::nullopt;
    }
    return got;
}

}  // namespace platform
