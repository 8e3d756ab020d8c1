// SPDX-License-Identifier: MIT
#pragma once
// The local clock and the locale's date and time forms, as the activity log
// stamps its lines. The clock can be replaced by a test; the program itself
// never does, so it always reads the system's clock.
#include <functional>
#include <string>

namespace platform {

// A local calendar moment to the second.
struct TLocalDateTime {
    int Year = 0;    // four digits
    int Month = 0;   // 1..12
    int Day = 0;     // 1..31
    int Hour = 0;    // 0..23
    int Minute = 0;  // 0..59
    int Second = 0;  // 0..59 (60 for a leap second)

    bool operator==(const TLocalDateTime&) const = default;
};

// The moment now: the test clock when one is set, else the system's clock.
TLocalDateTime LocalNow();

// The system's local clock (backend).
TLocalDateTime SystemLocalNow();

// Replaces the clock that LocalNow reads; an empty function puts the
// system's clock back. For tests only.
using TLocalClock = std::function<TLocalDateTime()>;
void SetLocalClockForTesting(TLocalClock clock);

// The locale's short date, e.g. "2024-01-31" (C locale), "01/31/2024"
// (en_US), "31.01.2024" (de_DE). Backend: the locale of the process.
std::string FormatShortDate(const TLocalDateTime& moment);

// The locale's time with hours, minutes and seconds, e.g. "23:59:59" (C
// locale), "11:59:59 PM" (en_US). Backend.
std::string FormatLongTime(const TLocalDateTime& moment);

// The short date, then one blank and the time unless the moment is exactly
// midnight (00:00:00), which shows the date alone.
std::string DateTimeToStr(const TLocalDateTime& moment);

// The date as eight digits, "yyyymmdd".
std::string FormatYyyymmdd(const TLocalDateTime& moment);

}  // namespace platform
