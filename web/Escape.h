// SPDX-License-Identifier: MIT
#pragma once
// Texts made safe for where they go: HTML text and attribute values (which
// inline SVG shares), JSON strings, URL path segments. Settings hold their
// texts in the process's code page (platform::AnsiToUtf8 makes them UTF-8).
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

void AppendHtml(std::string& out, std::string_view utf8);
void AppendJsonString(std::string& out, std::string_view utf8);
std::string PercentEncode(std::string_view utf8);
// Numbers without regard to the locale.
void AppendNumber(std::string& out, double value, int decimals);
void AppendInteger(std::string& out, std::int64_t value);
// "2026-12-16 19:37:07 UTC"; empty for 0.
std::string UtcText(double unixTime);
// The same moment in the service's local time, as its log stamps lines,
// with the zone: "2026-12-16 20:37:07 CET"; empty for 0.
std::string LocalText(double unixTime, bool withZone = true);
// "3 d 4 h", "5 min 2 s".
std::string DurationText(double seconds);

}  // namespace web
