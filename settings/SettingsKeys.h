// SPDX-License-Identifier: MIT
#pragma once
// Every section and key of Korvane.ini that the service reads, in one
// table: -check names anything else as a likely typo. A new setting is one
// line here.
#include <span>
#include <string_view>

namespace settings {

enum class TSettingKind {
    Text,     // any text
    Integer,  // the integer conversion of the settings (decimal, $hex, 0x...)
    Boolean,  // True or False
    Path,     // a file or directory
};

struct TSettingKey {
    std::string_view Key;
    TSettingKind Kind;
};

// The keys of [Default].
std::span<const TSettingKey> DefaultSettingKeys();

// The sections whose keys are labels of the user's choosing (hosts,
// recipients, relations, per-host thresholds).
std::span<const std::string_view> ListSections();

}  // namespace settings
