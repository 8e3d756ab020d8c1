// SPDX-License-Identifier: MIT
// POSIX backend: select of the built-in socket library on ppoll. The Windows
// fd_set is a count and a list of at most 64 handles, not a bit mask, so
// there is no limit on the descriptor numbers, only on the list length. The
// cancel eventfd is polled beside the sockets: a cancelled wait fails at once
// with WSAEINTR.
#include "platform/posix/Wsock32Internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include <poll.h>

namespace wsock32 {

namespace {

using Clock = std::chrono::steady_clock;

struct TWatchedSet {
    ws::TFdSet* Set;
    short Events;   // what is asked for
    short Answers;  // what counts as ready
};

// Adds each socket of the set to the poll list (once per descriptor).
bool AddToPollList(const ws::TFdSet* set, short events, std::vector<pollfd>& list) {
    if (set == nullptr) return true;
    for (std::uint32_t i = 0; i < set->fd_count; ++i) {
        const int fd = FdOf(set->fd_array[i]);
        if (fd < 0) return false;
        bool merged = false;
        for (pollfd& entry : list) {
            if (entry.fd == fd) {
                entry.events = static_cast<short>(entry.events | events);
                merged = true;
            }
        }
        if (!merged) list.push_back(pollfd{fd, events, 0});
    }
    return true;
}

short AnswerOf(const std::vector<pollfd>& list, int fd) {
    for (const pollfd& entry : list) {
        if (entry.fd == fd) return entry.revents;
    }
    return 0;
}

// Keeps the ready sockets of the set, in order; returns their number.
int KeepReady(ws::TFdSet* set, short answers, const std::vector<pollfd>& list) {
    if (set == nullptr) return 0;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < set->fd_count; ++i) {
        if ((AnswerOf(list, FdOf(set->fd_array[i])) & answers) != 0) {
            set->fd_array[kept++] = set->fd_array[i];
        }
    }
    set->fd_count = kept;
    return static_cast<int>(kept);
}

}  // namespace

int KORVANE_WINAPI Select(int, ws::TFdSet* readfds, ws::TFdSet* writefds, ws::TFdSet* exceptfds,
                          const ws::TTimeVal* timeout) {
    const TWatchedSet sets[] = {
        {readfds, POLLIN, POLLIN | POLLHUP | POLLERR},
        {writefds, POLLOUT, POLLOUT | POLLHUP | POLLERR},
        {exceptfds, POLLPRI, POLLPRI},
    };
    std::vector<pollfd> list;
    list.push_back(pollfd{CancelEventFd(), POLLIN, 0});
    for (const TWatchedSet& watched : sets) {
        if (watched.Set != nullptr && watched.Set->fd_count > ws::FdSetSize) return Fail(ws::WsaEinval);
        if (!AddToPollList(watched.Set, watched.Events, list)) return Fail(ws::WsaEnotsock);
    }
    if (list.size() == 1) return Fail(ws::WsaEinval);  // Windows refuses a select on nothing

    // No time-out record: no limit. A negative one is no valid time and is
    // refused at once.
    std::chrono::microseconds limit{-1};
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(ws::WsaEinval);
        limit = std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
    }
    const Clock::time_point deadline = Clock::now() + limit;

    int ready = 0;
    for (;;) {
        timespec left{};
        timespec* wait = nullptr;
        if (timeout != nullptr) {
            const auto rest = std::max(std::chrono::nanoseconds(0), deadline - Clock::now());
            left.tv_sec = static_cast<time_t>(rest.count() / 1000000000);
            left.tv_nsec = static_cast<long>(rest.count() % 1000000000);
            wait = &left;
        }
        ready = ::ppoll(list.data(), list.size(), wait, nullptr);
        if (ready >= 0) break;
        if (errno != EINTR) return FailFromErrno();
    }
    if ((list.front().revents & POLLIN) != 0) return Fail(ws::WsaEintr);
    for (const pollfd& entry : list) {
        if ((entry.revents & POLLNVAL) != 0) return Fail(ws::WsaEnotsock);
    }
    int count = 0;
    for (const TWatchedSet& watched : sets) count += KeepReady(watched.Set, watched.Answers, list);
    return count;
}

int KORVANE_WINAPI WsaFdIsSet(ws::TSocket s, ws::TFdSet* set) {
    if (set == nullptr) return 0;
    for (std::uint32_t i = 0; i < set->fd_count && i < ws::FdSetSize; ++i) {
        if (set->fd_array[i] == s) return 1;
    }
    return 0;
}

}  // namespace wsock32
