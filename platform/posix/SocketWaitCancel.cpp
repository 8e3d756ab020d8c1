// SPDX-License-Identifier: MIT
// POSIX backend: cancellation of socket waits. One eventfd for the process;
// once written it stays readable, so the built-in select (which polls it
// beside the sockets) ends every wait at once until the state is reset.
#include "platform/SocketWaitCancel.h"
#include "platform/posix/Wsock32Internal.h"

#include <cstdint>
#include <system_error>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace wsock32 {

int CancelEventFd() {
    static int fd = [] {
        const int created = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (created < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        return created;
    }();
    return fd;
}

bool CancelRequested(int timeoutMs) {
    pollfd watch{CancelEventFd(), POLLIN, 0};
    return poll(&watch, 1, timeoutMs) == 1 && (watch.revents & POLLIN) != 0;
}

}  // namespace wsock32

namespace platform {

void CancelSocketWaits() {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is already readable: nothing is lost.
    [[maybe_unused]] const ssize_t written = write(wsock32::CancelEventFd(), &one, sizeof one);
}

void ResetSocketWaitCancel() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wsock32::CancelEventFd(), &count, sizeof count);
}

bool SocketWaitsCancelled() {
    return wsock32::CancelRequested(0);
}

}  // namespace platform
