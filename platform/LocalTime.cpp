// SPDX-License-Identifier: MIT
#include "platform/LocalTime.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// The test clock. Both the service thread and the main thread read the
// clock, so the replacement is guarded.
std::mutex clockMutex;
platform::TLocalClock testClock;
// Every log line reads the clock: without a test clock, no lock is taken.
std::atomic<bool> testClockSet{false};

}  // namespace

namespace platform {

TLocalDateTime LocalNow() {
    if (testClockSet.load(std::memory_order_acquire)) {
        std::lock_guard lock(clockMutex);
        if (testClock) return testClock();
    }
    return SystemLocalNow();
}

void SetLocalClockForTesting(TLocalClock clock) {
    std::lock_guard lock(clockMutex);
    testClock = std::move(clock);
    testClockSet.store(static_cast<bool>(testClock), std::memory_order_release);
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
    // Asked at every line of the log: spelt out for the usual values.
    if (moment.Year >= 0 && moment.Month >= 0 && moment.Day >= 0) {
        const int year = moment.Year % 10000, month = moment.Month % 100, day = moment.Day % 100;
        const auto digit = [](int value) { return static_cast<char>('0' + value % 10); };
        return {digit(year / 1000), digit(year / 100), digit(year / 10), digit(year),
                digit(month / 10),  digit(month),      digit(day / 10),   digit(day)};
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d", moment.Year % 10000, moment.Month % 100,
                  moment.Day % 100);
    return digits;
}

}  // namespace platform
