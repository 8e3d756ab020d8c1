// SPDX-License-Identifier: MIT
#pragma once
// What a main-loop backend provides for the timers. The accessors of TTimer
// (Timer.cpp) are the same everywhere: each takes the loop's lock and calls
// one of these with it held; the backend makes its own timers match.
#include "platform/Timer.h"

#include <cstdint>
#include <mutex>

struct TimerAccess {
    static bool& Enabled(TTimer& t) { return t.FEnabled; }
    static std::uint32_t& Interval(TTimer& t) { return t.FInterval; }
};

namespace platform {

// The lock that guards every timer's interval and state.
std::mutex& TimerMutex();
// The timer is new, changed, or being destroyed: after TimerRemoved it
// never fires again.
void TimerAdded(TTimer& timer);
void TimerChanged(TTimer& timer);
void TimerRemoved(TTimer& timer);

}  // namespace platform
