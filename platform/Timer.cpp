// SPDX-License-Identifier: MIT
// The timer's accessors, the same for every main loop: a change that changes
// nothing leaves the count running, any other restarts it (TimerBackend.h).
#include "platform/Timer.h"

#include "platform/TimerBackend.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
    std::lock_guard lock(platform::TimerMutex());
    platform::TimerAdded(*this);
}

TTimer::~TTimer() {
    std::lock_guard lock(platform::TimerMutex());
    platform::TimerRemoved(*this);
}

std::uint32_t TTimer::Interval() const {
    std::lock_guard lock(platform::TimerMutex());
    return FInterval;
}

void TTimer::SetInterval(std::uint32_t milliseconds) {
    std::lock_guard lock(platform::TimerMutex());
    if (FInterval == milliseconds) return;
    FInterval = milliseconds;
    platform::TimerChanged(*this);
}

bool TTimer::Enabled() const {
    std::lock_guard lock(platform::TimerMutex());
    return FEnabled;
}

void TTimer::SetEnabled(bool enabled) {
    std::lock_guard lock(platform::TimerMutex());
    if (FEnabled == enabled) return;
    FEnabled = enabled;
    platform::TimerChanged(*this);
}
