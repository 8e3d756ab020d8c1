// SPDX-License-Identifier: MIT
// POSIX backend: the wait on many sockets is a ppoll over their descriptors
// with the cancel eventfd beside them, as the built-in select does, without
// the 64-handle limit of its set.
#include "platform/SocketReadyWait.h"

#include "platform/posix/Wsock32Internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <poll.h>

namespace platform {

std::optional<std::int32_t> WaitReadable(std::vector<ws::TSocket>& sockets, std::int32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> list;
    list.reserve(sockets.size() + 1);
    list.push_back(pollfd{wsock32::CancelEventFd(), POLLIN, 0});
    for (const ws::TSocket socket : sockets) {
        const int fd = wsock32::FdOf(socket);
        if (fd < 0) return wsock32::Fail(ws::WsaEnotsock);
        list.push_back(pollfd{fd, POLLIN, 0});
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto rest = std::max(std::chrono::nanoseconds(0), deadline - Clock::now());
        const timespec left{static_cast<time_t>(rest.count() / 1000000000), static_cast<long>(rest.count() % 1000000000)};
        if (::ppoll(list.data(), list.size(), &left, nullptr) >= 0) break;
        if (errno != EINTR) return wsock32::FailFromErrno();
    }
    if ((list.front().revents & POLLIN) != 0) return wsock32::Fail(ws::WsaEintr);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const short answer = list[i + 1].revents;
        if ((answer & POLLNVAL) != 0) return wsock32::Fail(ws::WsaEnotsock);
        if ((answer & (POLLIN | POLLHUP | POLLERR)) != 0) sockets[kept++] = sockets[i];
    }
    sockets.resize(kept);
    return static_cast<std::int32_t>(kept);
}

}  // namespace platform
