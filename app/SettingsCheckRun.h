// SPDX-License-Identifier: MIT
#pragma once
// The -check switch: the start's reading of a settings file, with the
// relations the service would make of its lists, shown on stdout.
#include "settings/SettingsCheck.h"

#include <string>

namespace app {

// path: the settings file; dir: the directory the service would run in,
// with its separator (the default log directory, and what a relative one
// counts from).
settings::TSettingsCheck CheckSettings(const std::string& path, const std::string& dir);

// The file given (empty: Korvane.ini of the current directory) checked and
// shown on stdout. 0 without a problem, 1 with.
int RunSettingsCheck(const std::string& file);

}  // namespace app
