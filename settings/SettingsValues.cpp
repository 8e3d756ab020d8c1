// SPDX-License-Identifier: MIT
#include "settings/SettingsValues.h"

#include "platform/ProcessInfo.h"
#include "platform/SameText.h"
#include "platform/StrToInt.h"

namespace settings {

// Turns raw profile text into the integers and the log directory that the service runs with. The
// trimming, collapsing and converting functions depend on their arguments alone; the two readers
// fetch a key and pass its text through them.
std::string TrimControls(std::string_view text) {
    auto isControl = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && isControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControl(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string CollapsePairs(std::string_view text, char separator) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        // Skips the second half of a pair, so "a///b" gives "a//b".
        if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator) ++i;
    }
    return result;
}

std::optional<std::int32_t> SettingInteger(std::string text) {
    // A bare "0x" has no digits after it and goes to the conversion unchanged.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, "$");
    return TryStrToInt(text);
}

std::int32_t ReadInteger(const platform::TProfileFile& ini, std::string_view key, std::int32_t fallback) {
    return SettingInteger(ini.ReadString(DefaultSection, key, "")).value_or(fallback);
}

TLogLocation ReadLogLocation(const platform::TProfileFile& ini, const std::string& dir) {
    const char separator = platform::PathDelimiter();
    // The default dir already ends with a separator; the pair this makes is reduced to one below.
    const std::string logPath = TrimControls(ini.ReadString(DefaultSection, "LogFilePath", dir)) + separator;
    if (SameText(logPath, std::string("NOLOG") + separator)) return {true, {}};
    return {false, CollapsePairs(logPath, separator)};
}

}  // namespace settings
