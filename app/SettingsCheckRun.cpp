// SPDX-License-Identifier: MIT
#include "app/SettingsCheckRun.h"

#include "platform/ProcessInfo.h"
#include "platform/WallClock.h"
#include "platform/ZoneOffset.h"
#include "alerts/HostDependencies.h"
#include "alerts/HostMaintenance.h"
#include "icmp/concurrent/InFlightRoom.h"
#include "settings/Settings.h"
#include "settings/Shard.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using alerts::LocalMinuteText;
using alerts::MaintenanceEnd;
using alerts::THostDependencies;
using alerts::THostMaintenance;
using settings::CheckReading;
using settings::DirectoryOf;
using settings::PrintSettingsCheck;
using settings::ReadSettings;
using settings::ShardLists;
using settings::ShardText;
using settings::TCheckRelations;
using settings::TSettings;
using settings::TSettingsCheck;
using settings::TSettingsReading;

namespace app {

namespace {

// The relations over the whole list, as a fleet's file reads: every
// relation, every maintenance window with the one open now, and the share
// this instance would take.
TCheckRelations CheckRelations(const settings::TSettings& settings) {
    TCheckRelations result;
    result.InFlightCut = icmp::concurrent::InFlightCutText(settings.Parallel, settings.Hosts.Count());
    // Both Configure calls below report through this one callback, so the problems stand in call
    // order: those of the parents first, then those of the maintenance windows. It holds result by
    // reference and must not outlive this function.
    const auto report = [&result](std::string_view text) { result.Problems.emplace_back(text); };
    alerts::THostDependencies dependencies;
    dependencies.Configure(settings.Parents, settings.Hosts, report);
    for (std::size_t host = 0; host < dependencies.Count(); ++host) {
        const auto& parents = dependencies.Parents(host);
        // A host without parents gets no line. Parents are held as host indexes and turned into
        // labels here, so host a with parents b and c reads "Parents: a behind b, c".
        if (parents.empty()) continue;
        std::string line = "Parents: " + dependencies.Label(host) + " behind ";
        for (std::size_t i = 0; i < parents.size(); ++i) {
            if (i > 0) line += ", ";
            line += dependencies.Label(parents[i]);
        }
        result.Facts.push_back(line);
    }
    alerts::THostMaintenance maintenance;
    // Takes the dependencies as configured above, so this call has to stay after theirs.
    maintenance.Configure(settings.Maintenance, dependencies, report);
    for (const alerts::THostMaintenance::TEntry& entry : maintenance.Entries()) {
        std::string line = "Maintenance: " + entry.Key + " ";
        for (std::size_t i = 0; i < entry.Windows.size(); ++i) {
            if (i > 0) line += "; ";
            line += entry.Windows[i].Text;
        }
        // Whole seconds, rounded down: 1000.9 becomes 1000.
        const auto now = static_cast<std::int64_t>(std::floor(platform::UnixTimeNow()));
        // The end is that of the joined windows, not of the first one open: with "daily 02:00 2h;
        // daily 03:00 2h" at 02:30 the line says until 05:00. With no window open the entry is
        // still listed, without the note.
        if (const auto end = MaintenanceEnd(entry.Windows, now, platform::UtcOffsetAt)) {
            line += " (open now, until " + LocalMinuteText(*end, platform::UtcOffsetAt) + ")";
        }
        result.Facts.push_back(line);
    }
    if (settings.Shard) {
        // ShardHosts is set only when the settings name a shard. The share is counted from the
        // lists cut for it, the total from the whole host list.
        result.ShardHosts = ShardLists(dependencies, *settings.Shard).Hosts.Count();
        result.Facts.push_back("Shard:" + settings::ShardText(*settings.Shard) + " (" + std::to_string(*result.ShardHosts) +
                               " of " + std::to_string(settings.Hosts.Count()) + " hosts)");
    }
    return result;
}

}  // namespace

TSettingsCheck CheckSettings(const std::string& path, const std::string& dir) {
    const TSettingsReading reading = ReadSettings(path, dir);
    // When the reading is marked NotRegular the relations stay empty, and its settings are not
    // looked at.
    const TCheckRelations relations = reading.NotRegular ? TCheckRelations{} : CheckRelations(reading.Settings);
    return CheckReading(reading, dir, relations);
}

int RunSettingsCheck(const std::string& file) {
    const std::string path =
        file.empty() ? platform::CurrentDirectory() + platform::PathDelimiter() + "Korvane.ini" : file;
    // The directory comes from the settings file's own path, so a relative log directory counts
    // from there even when the check is run from elsewhere.
    return PrintSettingsCheck(CheckSettings(path, DirectoryOf(path)));
}

}  // namespace app
