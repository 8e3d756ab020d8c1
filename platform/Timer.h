// SPDX-License-Identifier: MIT
#pragma once
// The cycle timer: its handler runs on the main thread's loop (MainLoop.h).
// It can be armed, disarmed and given an interval from any thread; an
// interval of 0 never fires; arming restarts the count, and a disarmed timer
// counts nothing. Arming and disarming allocate nothing, so a handler can
// re-arm its timer on any way out, also when memory has run out.
#include "platform/Component.h"

#include <cstdint>
#include <functional>

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    std::uint32_t Interval() const;
    void SetInterval(std::uint32_t milliseconds);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    std::function<void(TObject* sender)> OnTimer;

private:
    friend struct TimerAccess;
    std::uint32_t FInterval = 1000;
    bool FEnabled = true;
};
