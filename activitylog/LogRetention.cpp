// SPDX-License-Identifier: MIT
#include "activitylog/LogRetention.h"

namespace activitylog {

namespace {

// Decides from a file name alone whether a day log has outlived its keeping time. IsExpiredLog has
// DayOfLogName parse the name, which checks the date and turns it into a day count through
// DayNumber, then subtracts that from today's count.
constexpr std::string_view Prefix = "Korvane";
constexpr std::string_view Suffix = ".LOG";

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

std::int64_t DayNumber(int year, int month, int day) {
    // Howard Hinnant's days_from_civil.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Integer division truncates toward zero, so the 399 makes negative years round down: y = -1
    // gives era -1 and yearOfEra 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    // The year runs from March here, which puts the leap day last: 1 March gives 0, 1 January (153
    // * 10 + 2) / 5 = 306.
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01, era 4 and dayOfEra 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

std::optional<std::int64_t> DayOfLogName(std::string_view name) {
    if (name.size() != Prefix.size() + 8 + Suffix.size()) return std::nullopt;
    if (!name.starts_with(Prefix) || !name.ends_with(Suffix)) return std::nullopt;
    const std::string_view digits = name.substr(Prefix.size(), 8);
    int value[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
        value[i] = digits[i] - '0';
    }
    const int year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
    const int month = value[4] * 10 + value[5];
    const int day = value[6] * 10 + value[7];
    // The month is checked first because DaysInMonth indexes its table with it.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    return DayNumber(year, month, day);
}

bool IsExpiredLog(std::string_view name, const platform::TLocalDateTime& today, std::int32_t keepDays) {
    const std::optional<std::int64_t> day = DayOfLogName(name);
    // With keepDays 7, a log 7 days old stays and one 8 days old goes.
    return day && DayNumber(today.Year, today.Month, today.Day) - *day > keepDays;
}

}  // namespace activitylog
