// SPDX-License-Identifier: MIT
#include "alerts/Maintenance.h"

#include "platform/SameText.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace alerts {

// Named, not anonymous: in a unity build these share a file with others'
// helpers of the same names.
namespace maintenance_window {

constexpr std::int64_t DaySeconds = 86400;
// Also bounds the search in LatestOpenEnd: a 31-day window makes it try 33 start days.
constexpr std::int64_t LongestWindow = 31 * DaySeconds;
// The position is the day number that WeekDay returns and the bit in a window's Days, so the order
// must not change.
constexpr std::array<std::string_view, 7> DayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year
    // 1969 with day of year 306, and the result is 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct TCivil {
    int Year, Month, Day;
};

TCivil CivilFromDays(std::int64_t z) {
    z += 719468;
    // Rounds down for days before the epoch of this count too, so that doe stays within 0 to
    // 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

// 0 Sunday ... 6 Saturday; 1970-01-01 was a Thursday.
int WeekDay(std::int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }

// Rounds down where plain division rounds toward zero: -1 second over a day is day -1, not day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The words are views into text and hold only as long as its characters do.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !IsBlank(text[i])) ++i;
        if (i > begin) words.push_back(text.substr(begin, i - begin));
    }
    return words;
}

// A whole number of at most digits digits, nothing else.
std::optional<int> Number(std::string_view text, std::size_t digits) {
    // The limit on digits also keeps value from overflowing; the callers here ask for at most 6. A
    // sign is refused like any other character that is not a digit.
    if (text.empty() || text.size() > digits) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Always throws, so the parser can use its optionals after a check that ends here.
[[noreturn]] void Refuse(std::string_view window, std::string_view why) {
    std::string text = "\"";
    text.append(window).append("\" is not a maintenance window: ").append(why);
    throw EMaintenanceWindow(text);
}

std::optional<int> DayIndex(std::string_view name) {
    for (std::size_t i = 0; i < DayNames.size(); ++i) {
        if (SameText(name, DayNames[i])) return static_cast<int>(i);
    }
    return std::nullopt;
}

// "Sun", "Mon-Fri", "Fri-Mon", "Sat,Sun", "daily".
std::optional<std::uint8_t> DaysOfWeek(std::string_view text) {
    if (SameText(text, "daily")) return 0x7F;
    std::uint8_t days = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        const auto first = DayIndex(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : DayIndex(item.substr(dash + 1));
        if (!first || !last) return std::nullopt;
        // Goes round the week, so Fri-Mon sets days 5, 6, 0 and 1, which is 0x63. The test after
        // setting the bit lets a single day, where first equals last, set just that one.
        for (int d = *first;; d = (d + 1) % 7) {
            days = static_cast<std::uint8_t>(days | (1u << d));
            if (d == *last) break;
        }
        if (comma == std::string_view::npos) return days;
        text.remove_prefix(comma + 1);
    }
}

TMaintenanceWindow ParseWindow(std::string_view text) {
    if (text.empty()) Refuse(text, "it is empty");
    const std::vector<std::string_view> words = Words(text);
    if (words.size() != 3) Refuse(text, "it takes a day or date, a time hh:mm and a duration");
    TMaintenanceWindow window;
    window.Text = std::string(text);

    const std::string_view when = words[0];
    // Only the shape is tested here; text of this shape is never tried as weekdays, so its errors
    // speak of a date.
    if (when.size() == 10 && when[4] == '-' && when[7] == '-') {
        const auto y = Number(when.substr(0, 4), 4);
        const auto m = Number(when.substr(5, 2), 2);
        const auto d = Number(when.substr(8, 2), 2);
        // A day past the end of its month comes back in a later one: 2023-02-30 returns as March 2
        // and is refused. The month is checked first because the conversion relies on it.
        if (!y || !m || !d || *y < 1970 || *m < 1 || *m > 12 || *d < 1 ||
            CivilFromDays(DaysFromCivil(*y, *m, *d)).Month != *m) {
            Refuse(text, "the date must be a real date yyyy-mm-dd");
        }
        window.Once = true;
        window.Year = *y;
        window.Month = *m;
        window.Day = *d;
    } else if (const auto days = DaysOfWeek(when)) {
        window.Days = *days;
    } else {
        Refuse(text, "the day must be a date yyyy-mm-dd, daily, or Sun to Sat, a range such as Mon-Fri or a list such as Sat,Sun");
    }

    const std::string_view at = words[1];
    const std::size_t colon = at.find(':');
    const auto hour = colon == std::string_view::npos ? std::nullopt : Number(at.substr(0, colon), 2);
    const auto minute = colon == std::string_view::npos ? std::nullopt : Number(at.substr(colon + 1), 2);
    // Three characters from the colon on mean exactly two digits of minutes, while the hour may
    // have one: 7:05 passes, 7:5 does not.
    if (!hour || !minute || at.size() - colon != 3 || *hour > 23 || *minute > 59) {
        Refuse(text, "the time must be hh:mm from 00:00 to 23:59");
    }
    window.StartMinute = *hour * 60 + *minute;

    const std::string_view length = words[2];
    // Words returns no empty word, so there is a last character to take off as the unit.
    const auto count = Number(length.substr(0, length.size() - 1), 6);
    // Setting this bit makes an ASCII capital small, so 2H and 2h are the same.
    const char unit = length.empty() ? '\0' : static_cast<char>(length.back() | 0x20);
    const std::int64_t scale = unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? DaySeconds : 0;
    if (!count || scale == 0) Refuse(text, "the duration must be a number of minutes (m), hours (h) or days (d)");
    // Calculated in 64 bits, so even six digits of days fit before the limit is tested: 90m gives
    // 5400.
    window.Length = *count * scale;
    if (window.Length <= 0 || window.Length > LongestWindow) {
        Refuse(text, "the duration must be more than nothing and at most 31d");
    }
    return window;
}

// The windows open at now, as [start, end) moments; the latest end of them.
std::optional<std::int64_t> LatestOpenEnd(std::span<const TMaintenanceWindow> windows, std::int64_t now,
                                          const TZoneOffset& offsetAt) {
    std::optional<std::int64_t> latest;
    const auto consider = [&](std::int64_t start, std::int64_t length) {
        // The end is outside the window, so one that ends at 22:00 is no longer open at 22:00,
        // while one that starts then is.
        if (start <= now && now < start + length && (!latest || start + length > *latest)) latest = start + length;
    };
    // The local day, since weekdays and start times are read on the local clock.
    const std::int64_t today = FloorDiv(now + offsetAt(now), DaySeconds);
    for (const TMaintenanceWindow& window : windows) {
        if (window.Once) {
            consider(LocalMoment(window.Year, window.Month, window.Day, window.StartMinute, offsetAt), window.Length);
            continue;
        }
        // Every start that could still be open: as far back as the window
        // is long, and a day more for the zone's offset.
        for (std::int64_t day = today - window.Length / DaySeconds - 1; day <= today; ++day) {
            if ((window.Days & (1u << WeekDay(day))) == 0) continue;
            const TCivil date = CivilFromDays(day);
            // Each day's start is converted on its own, so it keeps its local time across a change
            // of offset, while the length stays in elapsed seconds.
            consider(LocalMoment(date.Year, date.Month, date.Day, window.StartMinute, offsetAt), window.Length);
        }
    }
    return latest;
}

}  // namespace maintenance_window

using namespace maintenance_window;

// One bad window throws for the whole list. A semicolon at the end leaves an empty piece, which is
// refused as well.
std::vector<TMaintenanceWindow> ParseMaintenanceWindows(std::string_view text) {
    text = Trim(text);
    if (text.empty()) Refuse(text, "it is empty");
    std::vector<TMaintenanceWindow> windows;
    while (true) {
        const std::size_t semicolon = text.find(';');
        windows.push_back(ParseWindow(Trim(text.substr(0, semicolon))));
        if (semicolon == std::string_view::npos) return windows;
        text.remove_prefix(semicolon + 1);
    }
}

std::int64_t LocalMoment(int year, int month, int day, int minute, const TZoneOffset& offsetAt) {
    // The local time read as if it were UTC; taking off the zone's offset, in seconds ahead of
    // UTC, gives the moment.
    const std::int64_t naive = DaysFromCivil(year, month, day) * DaySeconds + std::int64_t{minute} * 60;
    // A day to either side shows the offsets before and after a change near this time; without a
    // change they are equal and first is second.
    const std::int64_t before = offsetAt(naive - DaySeconds);
    const std::int64_t after = offsetAt(naive + DaySeconds);
    // The earlier reading first: of a time shown twice, the first.
    const std::int64_t first = naive - std::max(before, after);
    const std::int64_t second = naive - std::min(before, after);
    // A reading holds only if the zone really has the offset it assumed. With clocks going from
    // +1h to +2h at 02:00, 02:30 fails both tests and the search below gives the moment shown as
    // 03:00.
    if (offsetAt(first) == naive - first) return first;
    if (offsetAt(second) == naive - second) return second;
    // Skipped: the moment the clock resumes, the first with the later offset.
    std::int64_t low = first;
    std::int64_t high = second;
    // The search needs the later offset at high and another at low; otherwise there is no change
    // to find between them.
    if (offsetAt(high) != after || offsetAt(low) == after) return second;
    // Keeps that condition while halving the gap, so at a distance of one second high is the first
    // moment with the later offset.
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (offsetAt(middle) == after ? high : low) = middle;
    }
    return high;
}

std::optional<std::int64_t> MaintenanceEnd(std::span<const TMaintenanceWindow> windows, std::int64_t now,
                                           const TZoneOffset& offsetAt) {
    std::optional<std::int64_t> end = LatestOpenEnd(windows, now, offsetAt);
    // A window open when another ends carries the maintenance on; the
    // number of windows bounds how often that can happen at one moment,
    // recurring ones aside, which a month bounds.
    for (int step = 0; end && step < 64; ++step) {
        // Asks at the very end of the last window, so windows that only touch are joined: 22:00
        // for 2h and 00:00 for 1h end at 01:00. The limit of 64 steps ends the loop for windows
        // that follow each other without a gap, such as daily 00:00 1d.
        const std::optional<std::int64_t> next = LatestOpenEnd(windows, *end, offsetAt);
        if (!next || *next <= *end) break;
        end = next;
    }
    return end;
}

std::string LocalMinuteText(std::int64_t moment, const TZoneOffset& offsetAt) {
    const std::int64_t local = moment + offsetAt(moment);
    // Rounding down keeps the minutes from being negative for a local time before 1970. Seconds
    // are dropped, not rounded.
    const std::int64_t days = FloorDiv(local, DaySeconds);
    const std::int64_t minutes = (local - days * DaySeconds) / 60;
    const TCivil date = CivilFromDays(days);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", date.Year, date.Month, date.Day,
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text;
}

}  // namespace alerts
