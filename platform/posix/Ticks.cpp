// POSIX backend: the tick count (CLOCK_MONOTONIC in milliseconds, cut to
// 32 bits like the Windows tick count) and the process id.
#include "platform/Ticks.h"

#include <ctime>
#include <unistd.h>

namespace platform {

std::uint32_t GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t GetCurrentProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

}  // namespace platform
