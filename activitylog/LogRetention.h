// SPDX-License-Identifier: MIT
#pragma once
// LogKeepDays: the day logs of this service older than that many days are
// removed from its log directory at the start and at each change of day.
// A day log is known by its name alone, "Korvane" + yyyymmdd + ".LOG": the
// date in a log's name is always those eight digits, whatever the locale
// makes of the dates inside the file, so the name is parsed exactly and a
// name that is not a real calendar date is no day log.
#include "platform/LocalTime.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace activitylog {

// The day of a day log's name as days since 1970-01-01; none for any other
// name (wrong prefix, suffix or case, not eight digits, no such date).
std::optional<std::int64_t> DayOfLogName(std::string_view name);

// Days since 1970-01-01 of a local calendar date (proleptic Gregorian).
std::int64_t DayNumber(int year, int month, int day);

// The log of that name is older than keepDays days on the day today:
// today minus its date is more than keepDays. A log dated after today (the
// clock was set back) is kept.
bool IsExpiredLog(std::string_view name, const platform::TLocalDateTime& today, std::int32_t keepDays);

}  // namespace activitylog
