// SPDX-License-Identifier: MIT
// ReadSettings: the one reading of Korvane.ini. Nothing read here fails:
// what is missing or malformed gives its default and, where it is likely a
// mistake, a problem. The one refusal is Shard: an instance that guessed its
// share of a fleet's list would leave hosts unwatched or watched twice.
#include "settings/Settings.h"

#include "platform/ProcessInfo.h"
#include "platform/Profile.h"
#include "platform/SameText.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsRefused.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>

namespace settings {

namespace {

// Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
// "[" + std::string(...) when optimising.
std::string Where(std::string_view section, std::string_view key) {
    std::string where;
    where.reserve(section.size() + key.size() + 3);
    where += '[';
    where += section;
    where += "] ";
    where += key;
    return where;
}

// A key with an empty value removes its name; a repeated name keeps the
// place of its first occurrence, and its value (the reader gives the value of
// the first occurrence for every spelling).
TNameValueList ReadList(const platform::TProfileFile& ini, std::string_view section) {
    TNameValueList list;
    const std::vector<std::string> keys = ini.ReadSection(section);
    list.Reserve(keys.size());
    for (const std::string& key : keys) list.SetValue(key, ini.ReadString(section, key, ""));
    return list;
}

std::string Text(const platform::TProfileFile& ini, std::string_view key) {
    return TrimControls(ini.ReadString(DefaultSection, key, ""));
}

// The names met so far, in any case of the letters a to z (as SameText
// compares them). A list has as many names as hosts: a search of the
// earlier names for each would make reading 100,000 hosts take minutes.
class TSpellings {
public:
    // True the first time a name is met in any spelling.
    bool First(std::string_view name) {
        std::string folded(name);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return FSeen.insert(std::move(folded)).second;
    }

private:
    std::unordered_set<std::string> FSeen;
};

// Keys that occur again (in any case) in a section: the first one counts.
void ReportRepeats(const platform::TProfileFile& ini, std::string_view section, std::string_view what,
                   std::vector<std::string>& problems) {
    TSpellings seen;
    for (const std::string& key : ini.ReadSection(section)) {
        if (!seen.First(key)) {
            problems.push_back(Where(section, key) + ": " + std::string(what) + " given again; the first one counts");
        }
    }
}

void CheckDefault(const platform::TProfileFile& ini, std::vector<std::string>& problems) {
    for (const std::string& key : ini.ReadSection(DefaultSection)) {
        const auto keys = DefaultSettingKeys();
        const auto known = std::find_if(keys.begin(), keys.end(), [&](const TSettingKey& k) { return SameText(k.Key, key); });
        if (known == keys.end()) {
            problems.push_back(Where(DefaultSection, key) + ": unknown key");
            continue;
        }
        const std::string value = ini.ReadString(DefaultSection, key, "");
        const std::string trimmed = TrimControls(value);
        switch (known->Kind) {
            case TSettingKind::Integer:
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
            case TSettingKind::Text:
            case TSettingKind::Path: break;
        }
    }
    ReportRepeats(ini, DefaultSection, "key", problems);
    const std::string mode = TrimControls(ini.ReadString(DefaultSection, "AlertMode", "EveryCycle"));
    if (!SameText(mode, "EveryCycle") && !SameText(mode, "Change")) {
        problems.push_back(Where(DefaultSection, "AlertMode") + "=" + mode + ": neither Change nor EveryCycle; taken as EveryCycle");
    }
    const std::string first = TrimControls(ini.ReadString(DefaultSection, "FirstCycle", "Interval"));
    if (!SameText(first, "Interval") && !SameText(first, "Immediate")) {
        problems.push_back(Where(DefaultSection, "FirstCycle") + "=" + first + ": neither Immediate nor Interval; taken as Interval");
    }
    const std::string onError = TrimControls(ini.ReadString(DefaultSection, "OnHostError", "Stop"));
    if (!SameText(onError, "Stop") && !SameText(onError, "Continue")) {
        problems.push_back(Where(DefaultSection, "OnHostError") + "=" + onError + ": neither Continue nor Stop; taken as Stop");
    }
}

void CheckSections(const platform::TProfileFile& ini, std::vector<std::string>& problems) {
    for (const std::string& section : ini.ReadSections()) {
        if (SameText(section, DefaultSection)) continue;
        const auto lists = ListSections();
        if (std::none_of(lists.begin(), lists.end(), [&](std::string_view s) { return SameText(s, section); })) {
            std::string text = Where(section, "");  // "[section] "
            text.back() = ':';
            problems.push_back(text + " unknown section");
        }
    }
    for (const std::string_view section : ListSections()) ReportRepeats(ini, section, "label", problems);
    TSpellings hosts;
    for (const std::string& key : ini.ReadSection("Hosts")) {
        if (!hosts.First(key)) continue;
        const std::string value = ini.ReadString("Hosts", key, "");
        if (value.empty()) {
            problems.push_back(Where("Hosts", key) + ": no value; the host is left out");
        } else if (ClassifyHost(value) == THostKind::Invalid) {
            problems.push_back(Where("Hosts", key) + "=" + value + ": neither an address nor a valid host name");
        }
    }
}

void ReadValues(const platform::TProfileFile& ini, const std::string& dir, TSettings& s) {
    const char separator = platform::PathDelimiter();
    s.Log = ReadLogLocation(ini, dir);
    const std::int32_t minutes = ReadInteger(ini, "Interval", 5);
    s.IntervalMs = static_cast<std::uint32_t>(minutes) * 60000u;
    s.PingRetryTimes = std::max(ReadInteger(ini, "PingRetryTimes", 1), 1);
    s.PingTimeout = ReadInteger(ini, "PingTimeout", 1000);
    const std::string logDetail = TrimControls(ini.ReadString(DefaultSection, "LogDetail", "False"));
    s.LogEchoes = SameText(logDetail, "Echoes");
    s.LogDetail = SameText(logDetail, "True") || s.LogEchoes;
    s.FirstCycleImmediate = SameText(Text(ini, "FirstCycle"), "Immediate");
    s.Parallel = ReadInteger(ini, "Parallel", 1);
    s.PingRate = std::max(ReadInteger(ini, "PingRate", 0), 0);
    s.ContinueOnHostError = SameText(Text(ini, "OnHostError"), "Continue");
    s.LogKeepDays = std::max(ReadInteger(ini, "LogKeepDays", 0), 0);
    s.MetricsFile = CollapsePairs(Text(ini, "MetricsFile"), separator);
    s.HttpListen = Text(ini, "HttpListen");
    s.HttpHosts = Text(ini, "HttpHosts");
    s.HistoryFile = CollapsePairs(Text(ini, "HistoryFile"), separator);
    // How long each grain is kept; nonsense keeps the default.
    const auto keep = [&ini](std::string_view key) -> std::optional<double> {
        const std::int32_t value = ReadInteger(ini, key, 0);
        if (value > 0) return static_cast<double>(value);
        return std::nullopt;
    };
    s.HistoryCycleHours = keep("HistoryCycleHours");
    s.HistoryHourlyDays = keep("HistoryHourlyDays");
    s.HistoryDailyDays = keep("HistoryDailyDays");
    s.AlertMode = Text(ini, "AlertMode");
    s.AlertRepeat = ReadInteger(ini, "AlertRepeat", 0);
    s.AlertCommand = Text(ini, "AlertCommand");

    s.MessageTo = ReadList(ini, "MessageTo");
    s.Hosts = ReadList(ini, "Hosts");
    s.HostTargets.clear();
    s.HostTargets.reserve(s.Hosts.Count());
    for (const TNameValueList::Entry& host : s.Hosts) s.HostTargets.push_back(HostTargetOf(host.value));
    s.Parents = ReadList(ini, "Parents");
    s.Maintenance = ReadList(ini, "Maintenance");
    s.Thresholds = ReadList(ini, "Thresholds");

    s.PingCount = std::max(ReadInteger(ini, "PingCount", 0), 0);
    if (s.PingCount < 2) s.PingCount = 0;
    s.PingSpacing = std::max(ReadInteger(ini, "PingSpacing", 1000), 0);
    s.DefaultThresholds = {};
    if (const auto rtt = quality::ThresholdNumber(ini.ReadString(DefaultSection, "DegradedRtt", ""))) {
        s.DefaultThresholds.RttUs = *rtt * 1000.0;
    }
    s.DefaultThresholds.LossPercent = quality::ThresholdNumber(ini.ReadString(DefaultSection, "DegradedLoss", ""));
    s.DownAfter = std::max(ReadInteger(ini, "DownAfter", 1), 1);
    s.UpAfter = std::max(ReadInteger(ini, "UpAfter", 1), 1);
}

}  // namespace

void TSettingsReading::ThrowIfRefused() const {
    if (RefusedMessage) throw ESettingsRefused(*RefusedMessage, RefusedProblem.value_or(*RefusedMessage));
}

TSettingsReading ReadSettings(const std::string& path, const std::string& dir) {
    TSettingsReading reading;
    TSettings& settings = reading.Settings;
    settings.Path = path;
    // Only a regular file is opened: reading a FIFO would wait for a writer.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        reading.FileProblems.push_back(path + ": not a regular file; not read");
        reading.NotRegular = true;
        settings.Log = ReadLogLocation(platform::TProfileFile(std::string()), dir);
        return reading;
    }
    if (!std::ifstream(path)) reading.FileProblems.push_back(path + ": cannot be read; every setting takes its default");
    const platform::TProfileFile ini(path);

    if (const std::string shard = Text(ini, "Shard"); !shard.empty()) {
        settings.Shard = ShardFromText(shard);
        if (!settings.Shard) {
            reading.RefusedMessage = NotAShardText(shard, path);
            reading.RefusedProblem = ShardProblemText(shard);
            // -check says what the start says when it refuses the file.
            reading.Problems.push_back(*reading.RefusedMessage);
        }
    }
    ReadValues(ini, dir, settings);
    CheckDefault(ini, reading.Problems);
    CheckSections(ini, reading.Problems);
    return reading;
}

}  // namespace settings
