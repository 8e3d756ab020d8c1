// SPDX-License-Identifier: MIT
#pragma once
// The wall clock as the metrics, the pages and the history write it: seconds
// since the Unix epoch, with their fraction.
#include <chrono>

namespace platform {

inline double UnixTimeNow() {
    const std::chrono::duration<double> sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return sinceEpoch.count();
}

}  // namespace platform
