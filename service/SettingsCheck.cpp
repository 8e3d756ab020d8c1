// SPDX-License-Identifier: MIT
#include "service/SettingsCheck.h"

#include "platform/DirectoryAccess.h"
#include "platform/ProcessInfo.h"
#include "platform/Profile.h"
#include "platform/SameText.h"
#include "platform/WallClock.h"
#include "platform/ZoneOffset.h"
#include "alerts/HostDependencies.h"
#include "icmp/concurrent/HostError.h"
#include "alerts/HostMaintenance.h"
#include "service/HostValue.h"
#include "icmp/concurrent/InFlightRoom.h"
#include "service/NameValueList.h"
#include "service/SettingsKeys.h"
#include "service/SettingsValues.h"
#include "service/Shard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

// The fleet's setting (Shard=i/N).
constexpr std::string_view ShardSetting = "Shard";

// Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
// "[" + std::string(...) when optimising.
std::string Where(std::string_view section, std::string_view key) {
    // Section "Hosts" and key "web" give "[Hosts] web"; the 3 in the reserve is for two brackets
    // and the space. With an empty key the text ends in that space, which the unknown section
    // message relies on.
    std::string where;
    where.reserve(section.size() + key.size() + 3);
    where += '[';
    where += section;
    where += "] ";
    where += key;
    return where;
}

// Keys that occur again (in any case) in a section: the first one counts.
void ReportRepeats(const platform::TProfileFile& ini, std::string_view section, std::string_view what,
                   std::vector<std::string>& problems) {
    // The search starts at the front, so it finds the key itself at the latest and cannot reach
    // the end. A result before i means an earlier spelling: of "Web", "db", "WEB" the third finds
    // index 0 and is reported.
    const std::vector<std::string> keys = ini.ReadSection(section);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto first = std::find_if(keys.begin(), keys.end(), [&](const std::string& k) { return SameText(k, keys[i]); });
        if (static_cast<std::size_t>(first - keys.begin()) < i) {
            problems.push_back(Where(section, keys[i]) + ": " + std::string(what) + " given again; the first one counts");
        }
    }
}

TNameValueList ReadList(const platform::TProfileFile& ini, std::string_view section) {
    // SetValue drops an empty value, so a key without one does not get into the list or its count.
    // A key that occurs again, in whatever case, falls on the entry it already has.
    TNameValueList list;
    for (const std::string& key : ini.ReadSection(section)) list.SetValue(key, ini.ReadString(section, key, ""));
    return list;
}

void CheckDefault(const platform::TProfileFile& ini, std::vector<std::string>& problems) {
    for (const std::string& key : ini.ReadSection(DefaultSection)) {
        const auto keys = DefaultSettingKeys();
        const auto known = std::find_if(keys.begin(), keys.end(), [&](const TSettingKey& k) { return SameText(k.Key, key); });
        if (known == keys.end()) {
            // An unknown key has no kind to judge its value by, so the loop goes on to the next
            // key before known is dereferenced.
            problems.push_back(Where(DefaultSection, key) + ": unknown key");
            continue;
        }
        const std::string value = ini.ReadString(DefaultSection, key, "");
        const std::string trimmed = TrimControls(value);
        switch (known->Kind) {
            case TSettingKind::Integer:
                // The number is parsed from the value as read; the trimmed copy serves the word
                // comparisons below.
                if (!SettingInteger(value)) {
                    problems.push_back(Where(DefaultSection, key) + "=" + value + ": not a number; the default is used");
                }
                break;
            case TSettingKind::Boolean:
                // LogDetail has a third value: every lost echo on a line of its own.
                if (!SameText(trimmed, "True") && !SameText(trimmed, "False") &&
                    !(SameText(key, "LogDetail") && SameText(trimmed, "Echoes"))) {
                    problems.push_back(Where(DefaultSection, key) + "=" + value + ": neither True nor False; taken as False");
                }
                break;
            // Free text passes here. The settings that take one of two words are judged after the
            // loop, by name.
            case TSettingKind::Text:
            case TSettingKind::Path: break;
        }
    }
    ReportRepeats(ini, DefaultSection, "key", problems);
    // The fallback passed to ReadString is itself an accepted word, here and for the next two
    // settings, so a missing key raises no problem.
    const std::string mode = TrimControls(ini.ReadString(DefaultSection, "AlertMode", "EveryCycle"));
    if (!SameText(mode, "EveryCycle") && !SameText(mode, "Change")) {
        problems.push_back(Where(DefaultSection, "AlertMode") + "=" + mode + ": neither Change nor EveryCycle; taken as EveryCycle");
    }
    const std::string first = TrimControls(ini.ReadString(DefaultSection, "FirstCycle", "Interval"));
    if (!SameText(first, "Interval") && !SameText(first, "Immediate")) {
        problems.push_back(Where(DefaultSection, "FirstCycle") + "=" + first + ": neither Immediate nor Interval; taken as Interval");
    }
    const std::string onError = TrimControls(ini.ReadString(DefaultSection, "OnHostError", "Stop"));
    // Continue is recognised by the same function that decides on the OnHostError fact in
    // CheckSettings, so the two cannot disagree about a spelling.
    if (!SameText(onError, "Stop") && !ContinuesOnHostError(onError)) {
        problems.push_back(Where(DefaultSection, "OnHostError") + "=" + onError + ": neither Continue nor Stop; taken as Stop");
    }
}

// The longest a cycle can take with every host silent: each host's
// exchanges (or its series of echoes and the wait for the last), the hosts
// taken Parallel at a time, and no faster than PingRate allows. Nothing
// when it fits the interval or cannot be known (no timer, no time-out).
std::optional<std::string> CycleWarning(const platform::TProfileFile& ini, std::uint32_t interval, std::size_t hosts) {
    const std::int64_t timeout = ReadInteger(ini, "PingTimeout", 1000);
    // Leaving on zero hosts also protects the division below: lanes would be 0.
    if (interval == 0 || hosts == 0 || timeout < 0) return std::nullopt;
    const std::int64_t count = ReadInteger(ini, "PingCount", 0);
    // A PingCount of 0 or 1 is no series; the host then gets single exchanges, repeated up to
    // PingRetryTimes.
    const bool series = count >= 2;
    const std::int64_t spacing = std::max<std::int64_t>(ReadInteger(ini, "PingSpacing", 1000), 0);
    const std::int64_t retries = std::max<std::int64_t>(ReadInteger(ini, "PingRetryTimes", 1), 1);
    const std::int64_t requests = series ? count : retries;
    // A series of 5 echoes spaced 1000 ms with a time-out of 1000 ms takes 4 * 1000 + 1000 = 5000
    // ms, since the waits overlap. Three retries follow one another: 3 * 1000 = 3000 ms.
    const std::int64_t perHost = series ? (count - 1) * spacing + timeout : retries * timeout;
    const std::int64_t parallel = std::max<std::int64_t>(ReadInteger(ini, "Parallel", 1), 1);
    // No more lanes than hosts: Parallel=10 with 3 hosts makes 3 lanes and one round, and the
    // warning then says 3 at a time.
    const std::int64_t lanes = std::min<std::int64_t>(parallel, static_cast<std::int64_t>(hosts));
    // Rounded up, since a last round that is not full still takes its whole time: 10 hosts in 4
    // lanes make (10 + 3) / 4 = 3 rounds.
    const std::int64_t rounds = (static_cast<std::int64_t>(hosts) + lanes - 1) / lanes;
    std::int64_t estimate = rounds * perHost;
    const std::int64_t rate = ReadInteger(ini, "PingRate", 0);
    // The rate counts requests per second and is applied here when Parallel is above 1. 100 hosts
    // with 5 requests each at 50 a second need 100 * 5 * 1000 / 50 = 10000 ms; the slower of the
    // two limits is the estimate.
    if (parallel > 1 && rate > 0) estimate = std::max(estimate, static_cast<std::int64_t>(hosts) * requests * 1000 / rate);
    if (estimate <= static_cast<std::int64_t>(interval)) return std::nullopt;
    // The estimate is rounded up to seconds, so that one just over the interval still reads as
    // longer: 300001 ms shows as 301 s against 300 s.
    std::string text = "a cycle can take up to " + std::to_string((estimate + 999) / 1000) + " s (" +
                       std::to_string(hosts) + " hosts, " + std::to_string(perHost) + " ms each, " +
                       std::to_string(lanes) + " at a time), more than the Interval of " +
                       std::to_string(interval / 1000) + " s: cycles start late";
    text += parallel > 1 ? "; raise Parallel or Interval" : "; set Parallel (hosts pinged at once) or raise Interval";
    return text;
}

// The result ends in a delimiter because CheckSettings puts a relative log directory straight
// behind it. A bare file name has no parent path and means the current directory.
std::string DirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return platform::CurrentDirectory() + platform::PathDelimiter();
    return parent.string() + platform::PathDelimiter();
}

}  // namespace

// Collects what the settings file amounts to: facts for the banner's values, problems for what is
// wrong in it, warnings for what is valid but slow. The parents are configured before the
// maintenance windows and the shard, as both are worked out from them. Except for a path that is
// no regular file, a problem does not end the check, so one run lists them all.
TSettingsCheck CheckSettings(const std::string& path, const std::string& dir) {
    TSettingsCheck result;
    std::vector<std::string>& facts = result.Facts;
    std::vector<std::string>& problems = result.Problems;
    facts.push_back("Settings file: " + path);
    // Only a regular file is opened: reading a FIFO would wait for a writer.
    std::error_code error;
    // With the error code this form does not throw. A missing file, or one whose status cannot be
    // had, does not count as existing and goes on to the attempt to open it; a directory is
    // reported and ends the check.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        problems.push_back(path + ": not a regular file; not read");
        return result;
    }
    if (!std::ifstream(path)) problems.push_back(path + ": cannot be read; every setting takes its default");
    const platform::TProfileFile ini(path);

    // What the banner shows, as LoadSettings reads it.
    const std::uint32_t interval = static_cast<std::uint32_t>(ReadInteger(ini, "Interval", 5)) * 60000u;
    const std::string detail = TrimControls(ini.ReadString(DefaultSection, "LogDetail", "False"));
    // Both counts shown below are of these lists, so entries without a value and repeated labels
    // are not in them.
    const TNameValueList messageTo = ReadList(ini, "MessageTo");
    const TNameValueList hosts = ReadList(ini, "Hosts");
    // The key is in minutes: the default of 5 gives 5 * 60000 = 300000.
    facts.push_back("Interval(msec) = " + std::to_string(interval));
    // Whatever is neither Echoes nor True shows as False, in line with the problem CheckDefault
    // reports for such a value.
    facts.push_back(SameText(detail, "Echoes") ? "LogDetail      = Echoes"
                    : SameText(detail, "True") ? "LogDetail      = True" : "LogDetail      = False");
    // A count below 1 shows as 1, the same floor CycleWarning reckons with.
    facts.push_back("PingRetryTimes:" + std::to_string(std::max(ReadInteger(ini, "PingRetryTimes", 1), 1)));
    facts.push_back("PingTimeout(msec):" + std::to_string(ReadInteger(ini, "PingTimeout", 1000)));
    facts.push_back("MessageTo:" + std::to_string(messageTo.Count()));
    if (const std::optional<std::string> cut = InFlightCutText(ReadInteger(ini, "Parallel", 1), hosts.Count())) {
        facts.push_back(*cut);
    }
    facts.push_back("Ping Hosts:" + std::to_string(hosts.Count()));
    if (ContinuesOnHostError(TrimControls(ini.ReadString(DefaultSection, "OnHostError", "")))) {
        facts.push_back("OnHostError:Continue");
    }

    const TLogLocation log = ReadLogLocation(ini, dir);
    if (log.NoLog) {
        facts.push_back("Log directory: none, logging is off (NOLOG)");
    } else {
        facts.push_back("Log directory: " + log.Dir);
        // A relative directory is looked for below dir, by plain joining: "conf/" and "logs" give
        // "conf/logs". The fact above keeps the text as ReadLogLocation gave it, while a problem
        // names the joined path.
        const bool relative = std::filesystem::path(log.Dir).is_relative();
        const std::string where = relative ? dir + log.Dir : log.Dir;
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

    THostDependencies dependencies;
    // Runs even when no parents are set, because the maintenance windows and the shard need the
    // host list it holds. Whatever it objects to lands among the problems.
    dependencies.Configure(ReadList(ini, "Parents"), hosts,
                           [&problems](std::string_view text) { problems.emplace_back(text); });
    for (std::size_t host = 0; host < dependencies.Count(); ++host) {
        const auto& parents = dependencies.Parents(host);
        // Hosts without parents get no line; one with two reads "Parents: web behind gw1, gw2".
        if (parents.empty()) continue;
        std::string line = "Parents: " + dependencies.Label(host) + " behind ";
        for (std::size_t i = 0; i < parents.size(); ++i) {
            if (i > 0) line += ", ";
            line += dependencies.Label(parents[i]);
        }
        facts.push_back(line);
    }

    // Maintenance windows, each entry with the one open now, if any.
    THostMaintenance maintenance;
    maintenance.Configure(ReadList(ini, "Maintenance"), dependencies,
                          [&problems](std::string_view text) { problems.emplace_back(text); });
    for (const THostMaintenance::TEntry& entry : maintenance.Entries()) {
        std::string line = "Maintenance: " + entry.Key + " ";
        for (std::size_t i = 0; i < entry.Windows.size(); ++i) {
            if (i > 0) line += "; ";
            line += entry.Windows[i].Text;
        }
        // Whole seconds, as MaintenanceEnd takes the time as an integer.
        const auto now = static_cast<std::int64_t>(std::floor(platform::UnixTimeNow()));
        // No value means that no window of this entry is open now. The search and the printed end
        // use the same offset function, so both speak of the same local time.
        if (const auto end = MaintenanceEnd(entry.Windows, now, platform::UtcOffsetAt)) {
            line += " (open now, until " + LocalMinuteText(*end, platform::UtcOffsetAt) + ")";
        }
        facts.push_back(line);
    }

    // The share of the list this instance would take, as its banner says.
    std::optional<std::size_t> shardHosts;
    if (const std::string shard = TrimControls(ini.ReadString(DefaultSection, ShardSetting, "")); !shard.empty()) {
        if (const std::optional<TShard> taken = ShardFromText(shard)) {
            // Stays unset without a valid Shard, which keeps "no shard" apart from a share of 0
            // hosts.
            shardHosts = ShardLists(dependencies, *taken).Hosts.Count();
            facts.push_back("Shard:" + ShardText(*taken) + " (" + std::to_string(*shardHosts) + " of " +
                            std::to_string(hosts.Count()) + " hosts)");
        } else {
            problems.push_back(ShardProblemText(shard));
        }
    }

    CheckDefault(ini, problems);
    // The time is reckoned for the hosts this instance would ping: with a share of 250 out of
    // 1000, for 250. A Shard that could not be read leaves the whole list as the measure.
    if (auto warning = CycleWarning(ini, interval, shardHosts ? *shardHosts : hosts.Count())) {
        result.Warnings.push_back(std::move(*warning));
    }
    for (const std::string& section : ini.ReadSections()) {
        // The default section is not among the list sections and would be reported as unknown
        // without this.
        if (SameText(section, DefaultSection)) continue;
        const auto lists = ListSections();
        if (std::none_of(lists.begin(), lists.end(), [&](std::string_view s) { return SameText(s, section); })) {
            std::string text = Where(section, "");  // "[section] "
            // The trailing space becomes the colon: "[Foo] " turns into "[Foo]:", and the message
            // follows.
            text.back() = ':';
            problems.push_back(text + " unknown section");
        }
    }
    // The default section's repeats were reported by CheckDefault already.
    for (const std::string_view section : ListSections()) ReportRepeats(ini, section, "label", problems);
    // Read from the file again, since the hosts list has already lost the labels without a value
    // that are to be reported here.
    const std::vector<std::string> hostKeys = ini.ReadSection("Hosts");
    for (std::size_t i = 0; i < hostKeys.size(); ++i) {
        const std::string& key = hostKeys[i];
        // Looks at the keys before i alone, so the first of several equal labels is judged and the
        // later ones, reported above as repeats, are passed over.
        const bool repeated = std::any_of(hostKeys.begin(), hostKeys.begin() + static_cast<std::ptrdiff_t>(i),
                                          [&](const std::string& k) { return SameText(k, key); });
        if (repeated) continue;
        const std::string value = ini.ReadString("Hosts", key, "");
        // The two cases differ in effect: a host without a value is missing from the count above,
        // one with an invalid value is included in it.
        if (value.empty()) {
            problems.push_back(Where("Hosts", key) + ": no value; the host is left out");
        } else if (ClassifyHost(value) == THostKind::Invalid) {
            problems.push_back(Where("Hosts", key) + "=" + value + ": neither an address nor a valid host name");
        }
    }
    return result;
}

// Prints the facts, then the warnings, then the problems, and returns 0 or 1 for the caller.
// Without a file name it takes Korvane.ini in the current directory.
int RunSettingsCheck(const std::string& file) {
    const std::string path =
        file.empty() ? platform::CurrentDirectory() + platform::PathDelimiter() + "Korvane.ini" : file;
    const TSettingsCheck check = CheckSettings(path, DirectoryOf(path));
    for (const std::string& fact : check.Facts) std::printf("%s\n", fact.c_str());
    for (const std::string& warning : check.Warnings) std::printf("Warning: %s\n", warning.c_str());
    // Printed after warnings too: they are no problems and leave the result at 0.
    if (check.Problems.empty()) std::printf("Problems: none\n");
    for (const std::string& problem : check.Problems) std::printf("Problem: %s\n", problem.c_str());
    // printf may still hold lines in its buffer; this hands them over before the result is
    // returned.
    std::fflush(stdout);
    return check.Problems.empty() ? 0 : 1;
}
