// SPDX-License-Identifier: MIT
#pragma once
// How a value of Korvane.ini becomes what the service uses: the rules that
// LoadSettings applies and that -check shows, in one place.
#include "platform/Profile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr std::string_view DefaultSection = "Default";

// Removes every character below 33 (blanks and control characters) at both
// ends; characters above 127 are letters of the code page and stay.
std::string TrimControls(std::string_view text);

// Every pair of separators becomes one, scanning from the left and resuming
// after each pair: three in a row become two, four become two.
std::string CollapsePairs(std::string_view text, char separator);

// The integer conversion of a setting's text ("0x" becomes "$" first);
// nothing for a text that does not convert, the empty one among them.
std::optional<std::int32_t> SettingInteger(std::string text);

// The integer key of [Default], or fallback when it is missing or malformed.
std::int32_t ReadInteger(const platform::TProfileFile& ini, std::string_view key, std::int32_t fallback);

// LogFilePath: logging off (NOLOG), or the log directory ending with the
// separator. dir is the current directory with its separator, the default.
struct TLogLocation {
    bool NoLog = false;
    std::string Dir;
};
TLogLocation ReadLogLocation(const platform::TProfileFile& ini, const std::string& dir);

}  // namespace settings
