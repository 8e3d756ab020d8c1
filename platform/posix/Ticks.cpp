// SPDX-License-Identifier: MIT
// POSIX backend: the tick count (CLOCK_MONOTONIC in milliseconds, cut to
// 32 bits like the Windows tick count) and the process id.
#include "platform/Ticks.h"

#include <atomic>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// getpid is a system call and every echo request carries the id: it is
// asked once, and again in a child after fork, the one way it changes.
std::atomic<std::uint32_t> CachedProcessId{0};

void ForgetProcessId() { CachedProcessId.store(0, std::memory_order_relaxed); }

std::uint32_t AskProcessId() {
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetProcessId);
    (void)registered;
    const auto id = static_cast<std::uint32_t>(getpid());
    CachedProcessId.store(id, std::memory_order_relaxed);
    return id;
}

}  // namespace

std::uint32_t GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t GetCurrentProcessId() {
    const std::uint32_t id = CachedProcessId.load(std::memory_order_relaxed);
    return id != 0 ? id : AskProcessId();
}

}  // namespace platform
