// SPDX-License-Identifier: MIT
#pragma once
// -check: what the service would make of a settings file, and every problem
// that can be seen without pinging. Nothing is started or written.
#include "settings/Settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace settings {

struct TSettingsCheck {
    std::vector<std::string> Facts;     // the banner's facts and more, one line each
    std::vector<std::string> Problems;  // one line each; none: the file is sound
    // What works but not as one may expect (a cycle longer than its
    // interval); shown, but no reason to refuse the file.
    std::vector<std::string> Warnings;
};

// What the service makes of the reading's lists, as -check shows it: the
// lines of the relations and maintenance windows, what their configuration
// reported, the hosts of the shard, and the line of the in-flight limit.
struct TCheckRelations {
    std::optional<std::string> InFlightCut;
    std::vector<std::string> Facts;
    std::vector<std::string> Problems;
    std::optional<std::size_t> ShardHosts;
};

// The check of a reading (ReadSettings of the same file). dir: the
// directory the service would run in, with its separator (what a relative
// log directory counts from).
TSettingsCheck CheckReading(const TSettingsReading& reading, const std::string& dir, const TCheckRelations& relations);

// The directory of a settings file given on the command line, with its
// separator: where the service would run with it.
std::string DirectoryOf(const std::string& path);

// The check on stdout; 0 without a problem, 1 with.
int PrintSettingsCheck(const TSettingsCheck& check);

}  // namespace settings
