// SPDX-License-Identifier: MIT
// Win32 backend: the local clock (GetLocalTime) and the user locale's short
// date and time forms (GetDateFormat / GetTimeFormat), which the system
// reads afresh at every call, so a change of the regional settings shows at
// the next line.
#include "platform/LocalTime.h"

#include <windows.h>

namespace platform {
namespace {

SYSTEMTIME ToSystemTime(const TLocalDateTime& moment) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(moment.Year);
    time.wMonth = static_cast<WORD>(moment.Month);
    time.wDay = static_cast<WORD>(moment.Day);
    time.wHour = static_cast<WORD>(moment.Hour);
    time.wMinute = static_cast<WORD>(moment.Minute);
    time.wSecond = static_cast<WORD>(moment.Second);
    return time;
}

}  // namespace

TLocalDateTime SystemLocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string FormatShortDate(const TLocalDateTime& moment) {
    const SYSTEMTIME time = ToSystemTime(moment);
    char text[128];
    const int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, sizeof text);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n - 1)) : std::string();
}

std::string FormatLongTime(const TLocalDateTime& moment) {
    const SYSTEMTIME time = ToSystemTime(moment);
    char text[128];
    const int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, text, sizeof text);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n - 1)) : std::string();
}

}  // namespace platform
