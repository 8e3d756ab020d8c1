// SPDX-License-Identifier: MIT
#pragma once
// -check: what the service would make of a settings file, and every problem
// that can be seen without pinging. Nothing is started or written.
#include <string>
#include <vector>

struct TSettingsCheck {
    std::vector<std::string> Facts;     // the banner's facts and more, one line each
    std::vector<std::string> Problems;  // one line each; none: the file is sound
    // What works but not as one may expect (a cycle longer than its
    // interval); shown, but no reason to refuse the file.
    std::vector<std::string> Warnings;
};

// path: the settings file; dir: the directory the service would run in,
// with its separator (the default log directory, and what a relative one
// counts from).
TSettingsCheck CheckSettings(const std::string& path, const std::string& dir);

// The switch: the file given (empty: Korvane.ini of the current directory)
// checked and shown on stdout. 0 without a problem, 1 with.
int RunSettingsCheck(const std::string& file);
