// SPDX-License-Identifier: MIT
// POSIX backend: the local clock (localtime_r) and the date and time forms of
// the process locale's LC_TIME category (nl_langinfo), formatted by strftime.
#include "platform/LocalTime.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <string_view>

namespace {

// The C and POSIX locales (C.UTF-8 included) state no regional preference;
// there the stamp uses the unambiguous ISO forms.
bool IsCLocale() {
    const char* name = std::setlocale(LC_TIME, nullptr);
    if (name == nullptr) return true;
    const std::string_view n(name);
    return n == "C" || n == "POSIX" || n.starts_with("C.");
}

// The stamp holds the local date and time only: time-zone conversions
// (%Z, %z) are dropped together with the blank that leads up to them.
std::string WithoutZone(std::string_view format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            if (c == 'Z' || c == 'z') {
                while (!out.empty() && out.back() == ' ') out.pop_back();
                ++i;
                continue;
            }
            out += format[i];
            out += c;
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

// Where the locale's time is its 12-hour form (%r), that form is spelt out
// so that its zone can be dropped as well.
std::string TimeFormat() {
    std::string format = nl_langinfo(T_FMT);
    const std::string ampm = nl_langinfo(T_FMT_AMPM);
    for (std::size_t at = format.find("%r"); at != std::string::npos && !ampm.empty();
         at = format.find("%r", at + ampm.size())) {
        format.replace(at, 2, ampm);
    }
    return WithoutZone(format);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::tm ToTm(const platform::TLocalDateTime& moment) {
    std::tm t{};
    t.tm_year = moment.Year - 1900;
    t.tm_mon = moment.Month - 1;
    t.tm_mday = moment.Day;
    t.tm_hour = moment.Hour;
    t.tm_min = moment.Minute;
    t.tm_sec = moment.Second;
    const long days = DaysFromCivil(moment.Year, moment.Month, moment.Day);
    t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.tm_yday = static_cast<int>(days - DaysFromCivil(moment.Year, 1, 1));
    t.tm_isdst = -1;
    return t;
}

std::string Format(const std::string& format, const platform::TLocalDateTime& moment) {
    if (format.empty()) return {};
    const std::tm t = ToTm(moment);
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &t);
    return std::string(buffer, n);
}

}  // namespace

namespace platform {

TLocalDateTime SystemLocalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Every log line asks, mostly within the same second as the line before.
    // localtime_r takes the zone rules once per process, so for one second
    // its answer cannot change.
    thread_local time_t lastSecond = -1;
    thread_local TLocalDateTime last;
    if (now.tv_sec != lastSecond) {
        std::tm t{};
        localtime_r(&now.tv_sec, &t);
        last = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
        lastSecond = now.tv_sec;
    }
    return last;
}

std::string FormatShortDate(const TLocalDateTime& moment) {
    if (IsCLocale()) return Format("%Y-%m-%d", moment);
    return Format(WithoutZone(nl_langinfo(D_FMT)), moment);
}

std::string FormatLongTime(const TLocalDateTime& moment) {
    if (IsCLocale()) return Format("%H:%M:%S", moment);
    return Format(TimeFormat(), moment);
}

}  // namespace platform
