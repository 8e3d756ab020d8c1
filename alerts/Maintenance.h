// SPDX-License-Identifier: MIT
#pragma once
// Maintenance windows: planned times in which a host is watched and logged
// but sends no alert. A setting holds one or more windows separated by ";",
// each in the local time of the machine:
//     2026-12-20 02:00 2h     once, from that date and time
//     Sun 02:00 3h            every Sunday
//     Mon-Fri 12:00 30m       every working day (ranges may wrap: Fri-Mon)
//     Sat,Sun 08:00 1h        a list of days or ranges
//     daily 03:00 15m         every day
// A duration is a whole number of minutes (m), hours (h) or days (d), at
// most 31 days; it is elapsed time, so a window over a change of the clock
// lasts as long as it says. A window may run past midnight, and windows may
// overlap or follow each other: together they make one longer window.
//
// The clock's changes: a start the local clock skips (the hour lost in
// spring) begins the window when the clock resumes, with its full length; a
// start the clock shows twice (the hour repeated in autumn) begins it at the
// first of the two.
#include "platform/Exception.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace alerts {

// A text that is not a list of windows; the message says which window and why.
class EMaintenanceWindow : public Exception {
public:
    using Exception::Exception;
};

struct TMaintenanceWindow {
    // Once: on Year-Month-Day. Otherwise on the days of the week in Days
    // (bit 0 Sunday ... bit 6 Saturday).
    bool Once = false;
    int Year = 0;
    int Month = 0;
    int Day = 0;
    std::uint8_t Days = 0;
    int StartMinute = 0;     // minutes after local midnight
    std::int64_t Length = 0; // seconds
    std::string Text;        // as written, blanks around it removed

    bool operator==(const TMaintenanceWindow&) const = default;
};

// Local time minus UTC, in seconds, at a moment (seconds since the Unix
// epoch): platform::UtcOffsetAt in the service, a fixed rule in tests.
using TZoneOffset = std::function<std::int64_t(std::int64_t unixSeconds)>;

// The windows of a setting's value, in their order. Raises
// EMaintenanceWindow for an empty text, an empty window, or one that is not
// of the forms above.
std::vector<TMaintenanceWindow> ParseMaintenanceWindows(std::string_view text);

// The moment the start of a window on a local date falls on (the clock's
// changes handled as described above).
std::int64_t LocalMoment(int year, int month, int day, int minute, const TZoneOffset& offsetAt);

// When the maintenance in force at now ends (seconds since the Unix epoch),
// or nothing when no window is open at now. Windows that overlap or follow
// each other count as one.
std::optional<std::int64_t> MaintenanceEnd(std::span<const TMaintenanceWindow> windows, std::int64_t now,
                                           const TZoneOffset& offsetAt);

// A moment as the local clock shows it to the minute, "yyyy-mm-dd hh:mm".
std::string LocalMinuteText(std::int64_t moment, const TZoneOffset& offsetAt);

}  // namespace alerts
