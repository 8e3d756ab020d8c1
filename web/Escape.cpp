// SPDX-License-Identifier: MIT
#include "web/Escape.h"

#include "platform/ZoneOffset.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace web {

// Writes text, numbers and times in the forms that pages, JSON and URLs need. The Append functions
// add to the caller's string, so a page can be built in one buffer, while the others return a new
// string. Text is handled byte by byte: UTF-8 bytes above 0x7F pass unchanged into HTML and JSON
// but are percent-encoded in URLs. Both time functions give an empty string for times of zero or
// less.
void AppendHtml(std::string& out, std::string_view utf8) {
    for (const char c : utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Control characters have no business in a page.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += "&#xFFFD;";
                } else {
                    out += c;
                }
        }
    }
}

void AppendJsonString(std::string& out, std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass for a control
        // character and index outside the hex table.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Also <, > and &: the text stays inert wherever it is pasted.
                if (u < 0x20 || c == '<' || c == '>' || c == '&' || u == 0x7F) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string PercentEncode(std::string_view utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        // Explicit ranges keep the result independent of the locale. A slash is encoded too, as
        // %2F, so a label containing one stays a single path segment.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

void AppendNumber(std::string& out, double value, int decimals) {
    char text[64];
    // to_chars would write "nan" or "inf", which JSON does not accept as numbers.
    if (!std::isfinite(value)) value = 0;
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    out.append(text, end);
}

void AppendInteger(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

std::string UtcText(double unixTime) {
    if (unixTime <= 0) return {};
    // The calendar of the standard library: the same on every system, with
    // no C library's time zone state behind it.
    using namespace std::chrono;
    // The cast cuts the fraction, so 0.5 passes the check above and shows as 00:00:00 on
    // 1970-01-01.
    const sys_seconds at{seconds(static_cast<std::int64_t>(unixTime))};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    // What is left after midnight: 1700000000 is day 19675 plus 80000 seconds, which is 22:13:20.
    const hh_mm_ss<seconds> time{at - day};
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                     static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                                     static_cast<int>(time.seconds().count()));
    return std::string(text, static_cast<std::size_t>(length));
}

std::string LocalText(double unixTime, bool withZone) {
    if (unixTime <= 0) return {};
    const std::tm parts = platform::LocalFieldsAt(static_cast<std::int64_t>(unixTime));
    char text[64];
    const std::size_t length =
        std::strftime(text, sizeof text, withZone ? "%Y-%m-%d %H:%M:%S %Z" : "%Y-%m-%d %H:%M:%S", &parts);
    // strftime returns 0 when the text does not fit, which gives an empty string.
    return std::string(text, length);
}

std::string DurationText(double seconds) {
    // Negative durations count as 0 and fractions are cut, so 59.9 gives "59 s".
    auto whole = static_cast<std::int64_t>(seconds < 0 ? 0 : seconds);
    std::string out;
    auto part = [&](std::int64_t value, const char* unit) {
        if (!out.empty()) out += ' ';
        AppendInteger(out, value);
        out += ' ';
        out += unit;
    };
    // Shows at most the two largest units and cuts the rest: 90061 seconds give "1 d 1 h". A
    // second unit of zero is still written, as in "1 h 0 min" for 3600.
    if (whole >= 86400) {
        part(whole / 86400, "d");
        part(whole % 86400 / 3600, "h");
    } else if (whole >= 3600) {
        part(whole / 3600, "h");
        part(whole % 3600 / 60, "min");
    } else if (whole >= 60) {
        part(whole / 60, "min");
        part(whole % 60, "s");
    } else {
        part(whole, "s");
    }
    return out;
}

}  // namespace web
