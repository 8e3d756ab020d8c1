// SPDX-License-Identifier: MIT
#include "settings/SettingsCheck.h"

#include "platform/DirectoryAccess.h"
#include "platform/ProcessInfo.h"
#include "settings/Banner.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace settings {

namespace {

// The longest a cycle can take with every host silent: each host's
// exchanges (or its series of echoes and the wait for the last), the hosts
// taken Parallel at a time, and no faster than PingRate allows. Nothing
// when it fits the interval or cannot be known (no timer, no time-out).
std::optional<std::string> CycleWarning(const TSettings& s, std::size_t hosts) {
    const std::uint32_t interval = s.IntervalMs;
    // The settings are widened to 64 bits before any multiplication: 3 tries of 1,000,000,000 ms
    // would already overflow 32 bits.
    const std::int64_t timeout = s.PingTimeout;
    // Leaving here with no hosts also keeps lanes at 1 or more, so the division for the rounds
    // below cannot be by zero.
    if (interval == 0 || hosts == 0 || timeout < 0) return std::nullopt;
    const std::int64_t count = s.PingCount;
    const bool series = count >= 2;
    const std::int64_t spacing = s.PingSpacing;
    const std::int64_t retries = s.PingRetryTimes;
    const std::int64_t requests = series ? count : retries;
    // In a series the echoes start spacing apart and only the last one's time-out adds to the
    // length: 10 echoes at 1000 ms with a time-out of 1000 ms take 9 * 1000 + 1000 = 10000 ms.
    // Without a series each try waits out its full time-out in turn.
    const std::int64_t perHost = series ? (count - 1) * spacing + timeout : retries * timeout;
    const std::int64_t parallel = std::max<std::int64_t>(s.Parallel, 1);
    const std::int64_t lanes = std::min<std::int64_t>(parallel, static_cast<std::int64_t>(hosts));
    // Rounded up, as a last, partly filled round takes as long as a full one: 10 hosts in 4 lanes
    // need (10 + 3) / 4 = 3 rounds.
    const std::int64_t rounds = (static_cast<std::int64_t>(hosts) + lanes - 1) / lanes;
    std::int64_t estimate = rounds * perHost;
    const std::int64_t rate = s.PingRate;
    // The rate counts requests per second and sets a floor under the estimate: 600 hosts with one
    // request each at a rate of 100 need at least 6000 ms, however many lanes there are. It is
    // applied only when Parallel is above 1.
    if (parallel > 1 && rate > 0) estimate = std::max(estimate, static_cast<std::int64_t>(hosts) * requests * 1000 / rate);
    if (estimate <= static_cast<std::int64_t>(interval)) return std::nullopt;
    // Seconds are rounded up, so that an estimate just over the interval does not read as equal to
    // it: 300001 ms shows as 301 s against 300 s.
    std::string text = "a cycle can take up to " + std::to_string((estimate + 999) / 1000) + " s (" +
                       std::to_string(hosts) + " hosts, " + std::to_string(perHost) + " ms each, " +
                       std::to_string(lanes) + " at a time), more than the Interval of " +
                       std::to_string(interval / 1000) + " s: cycles start late";
    text += parallel > 1 ? "; raise Parallel or Interval" : "; set Parallel (hosts pinged at once) or raise Interval";
    return text;
}

void CheckLogDirectory(const TLogLocation& log, const std::string& dir, TSettingsCheck& result) {
    if (log.NoLog) {
        result.Facts.push_back("Log directory: none, logging is off (NOLOG)");
        return;
    }
    result.Facts.push_back("Log directory: " + log.Dir);
    const bool relative = std::filesystem::path(log.Dir).is_relative();
    // Plain concatenation, so dir must end with its separator: "/srv/" and "logs/" give
    // "/srv/logs/". The fact above shows the directory as the settings hold it, while the problems
    // below name the resolved one that was tested.
    const std::string where = relative ? dir + log.Dir : log.Dir;
    std::vector<std::string>& problems = result.Problems;
    switch (platform::DirectoryAccess(where)) {
        case platform::TDirectoryAccess::Writable: break;
        case platform::TDirectoryAccess::Missing:
            problems.push_back("[Default] LogFilePath: the log directory " + where + " does not exist");
            break;
        case platform::TDirectoryAccess::NotADirectory:
            problems.push_back("[Default] LogFilePath: " + where + " is not a directory");
            break;
        case platform::TDirectoryAccess::NotWritable:
            problems.push_back("[Default] LogFilePath: the log directory " + where + " is not writable");
            break;
    }
}

}  // namespace

TSettingsCheck CheckReading(const TSettingsReading& reading, const std::string& dir, const TCheckRelations& relations) {
    const TSettings& settings = reading.Settings;
    TSettingsCheck result;
    result.Facts.push_back("Settings file: " + settings.Path);
    // Problems of the file itself go in before the early return, so a path that is no regular file
    // still makes the check fail.
    result.Problems = reading.FileProblems;
    // A file that was not read shows nothing else.
    if (reading.NotRegular) return result;

    // What the banner shows, in -check's form: the counts of the whole file.
    TBanner banner;
    banner.IntervalMs = settings.IntervalMs;
    banner.LogDetail = settings.LogDetail;
    banner.LogEchoes = settings.LogEchoes;
    banner.PingRetryTimes = settings.PingRetryTimes;
    banner.PingTimeout = settings.PingTimeout;
    // The banner only borrows the two lists from reading, which outlives it here.
    banner.MessageTo = &settings.MessageTo;
    banner.Hosts = &settings.Hosts;
    banner.InFlightCut = relations.InFlightCut;
    banner.ContinueOnHostError = settings.ContinueOnHostError;
    // Keeps the lists' entries, the shard and the maintenance lines out of the banner;
    // relations.Facts, added further down, brings -check's own lines for the relations and
    // windows.
    banner.LogForm = false;
    for (std::string& line : BannerLines(banner)) result.Facts.push_back(std::move(line));

    CheckLogDirectory(settings.Log, dir, result);
    result.Facts.insert(result.Facts.end(), relations.Facts.begin(), relations.Facts.end());
    result.Problems.insert(result.Problems.end(), relations.Problems.begin(), relations.Problems.end());
    // The reading's problems include the message of a refused Shard, so a file the start would
    // refuse cannot pass the check.
    result.Problems.insert(result.Problems.end(), reading.Problems.begin(), reading.Problems.end());
    // A sharded instance is measured by its own share, not the whole list; a share of 0 hosts
    // gives no warning.
    if (auto warning = CycleWarning(settings, relations.ShardHosts.value_or(settings.Hosts.Count()))) {
        result.Warnings.push_back(std::move(*warning));
    }
    return result;
}

// A bare "Korvane.ini" has an empty parent and means the current directory; "/etc/Korvane.ini"
// gives "/etc/". The separator at the end is what CheckLogDirectory relies on when it joins a
// relative log directory.
std::string DirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return platform::CurrentDirectory() + platform::PathDelimiter();
    return parent.string() + platform::PathDelimiter();
}

int PrintSettingsCheck(const TSettingsCheck& check) {
    for (const std::string& fact : check.Facts) std::printf("%s\n", fact.c_str());
    for (const std::string& warning : check.Warnings) std::printf("Warning: %s\n", warning.c_str());
    if (check.Problems.empty()) std::printf("Problems: none\n");
    for (const std::string& problem : check.Problems) std::printf("Problem: %s\n", problem.c_str());
    std::fflush(stdout);
    // Warnings leave the result at 0; only problems turn it to 1.
    return check.Problems.empty() ? 0 : 1;
}

}  // namespace settings
