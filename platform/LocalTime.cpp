#include "platform/LocalTime.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// The test clock. Both the service thread and the main thread read the
// clock, so the replacement is guarded.
std::mutex clockMutex;
platform::TLocalClock testClock;

}  // namespace

namespace platform {

TLocalDateTime LocalNow() {
    {
        std::lock_guard lock(clockMutex);
        if (testClock) return testClock();
    }
    return SystemLocalNow();
}

void SetLocalClockForTesting(TLocalClock clock) {
    std::lock_guard lock(clockMutex);
    testClock = std::move(clock);
}

std::string DateTimeToStr(const TLocalDateTime& moment) {
    std::string text = FormatShortDate(moment);
    if (moment.Hour != 0 || moment.Minute != 0 || moment.Second != 0) {
        text += ' ';
        text += FormatLongTime(moment);
    }
    return text;
}

std::string FormatYyyymmdd(const TLocalDateTime& moment) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d", moment.Year % 10000, moment.Month % 100,
                  moment.Day % 100);
    return digits;
}

}  // namespace platform
