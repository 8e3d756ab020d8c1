// SPDX-License-Identifier: MIT
// LoadSettings: the settings file Korvane.ini in the current directory, read
// once per start of the service. Nothing read here fails: what is missing or
// malformed gives its default. The one exception is Shard: an instance that
// guessed its share of a fleet's list would leave hosts unwatched or watched
// twice, so a value that is not a shard ends the start.
#include "platform/ChildProcess.h"
#include "platform/Exception.h"
#include "platform/ProcessInfo.h"
#include "platform/Profile.h"
#include "platform/StrToInt.h"
#include "service/SettingsRefused.h"
#include "icmp/concurrent/HostError.h"
#include "service/SettingsValues.h"
#include "service/Shard.h"
#include "service/Unit1.h"

#include <algorithm>

namespace {

// A key with an empty value removes its name; a repeated name keeps the
// place of its first occurrence, and its value (the reader gives the value of
// the first occurrence for every spelling).
void ReadSectionInto(const platform::TProfileFile& ini, std::string_view section, TNameValueList& list) {
    for (const std::string& key : ini.ReadSection(section)) {
        list.SetValue(key, ini.ReadString(section, key, ""));
    }
}

std::string SettingsPath() { return platform::CurrentDirectory() + platform::PathDelimiter() + "Korvane.ini"; }

std::string AlertCommandSetting(const platform::TProfileFile& ini) {
    return TrimControls(ini.ReadString(DefaultSection, "AlertCommand", ""));
}

}  // namespace

void TKorvane::CheckSettingsTrusted(platform::TTrustedOwners owners) const {
    if (owners == platform::TTrustedOwners::Anyone) return;
    const std::string path = SettingsPath();
    // The file first: what it names is taken only from a file found sound.
    platform::CheckTrustedFile(path, owners);
    const platform::TProfileFile ini(path);
    const std::string command = AlertCommandSetting(ini);
    // A relative path is refused when the command is configured.
    if (platform::IsAbsolutePath(command)) platform::CheckTrustedProgram(command, owners);
    // Where the service writes: another user's directory there could plant
    // links or names for it to write through.
    const char separator = platform::PathDelimiter();
    const std::string dir = platform::CurrentDirectory() + separator;
    const auto absolute = [&dir](const std::string& name) { return platform::IsAbsolutePath(name) ? name : dir + name; };
    if (const TLogLocation log = ReadLogLocation(ini, dir); !log.NoLog) {
        platform::CheckTrustedDirectory(absolute(log.Dir), owners);
    }
    for (const char* key : {"MetricsFile", "HistoryFile"}) {
        const std::string file = CollapsePairs(TrimControls(ini.ReadString(DefaultSection, key, "")), separator);
        if (!file.empty()) platform::CheckTrustedFile(absolute(file), owners);
    }
}

void TKorvane::LoadSettings() {
    const char separator = platform::PathDelimiter();
    const std::string dir = platform::CurrentDirectory() + separator;
    const std::string iniPath = dir + "Korvane.ini";
    const platform::TProfileFile ini(iniPath);

    const std::string shard = TrimControls(ini.ReadString(DefaultSection, "Shard", ""));
    FShard.reset();
    if (!shard.empty()) {
        FShard = ShardFromText(shard);
        if (!FShard) throw ESettingsRefused(NotAShardText(shard, iniPath), ShardProblemText(shard));
    }

    const TLogLocation log = ReadLogLocation(ini, dir);
    if (log.NoLog) {
        FNoLog = true;
    } else {
        FLogDir = log.Dir;
    }

    const std::int32_t minutes = ReadInteger(ini, "Interval", 5);
    // 32-bit arithmetic on purpose: a product that does not fit wraps around.
    Timer1->SetInterval(static_cast<std::uint32_t>(minutes) * 60000u);

    FPingRetryTimes = ReadInteger(ini, "PingRetryTimes", 1);
    if (FPingRetryTimes < 1) FPingRetryTimes = 1;
    FPingTimeout = ReadInteger(ini, "PingTimeout", 1000);
    const std::string logDetail = TrimControls(ini.ReadString(DefaultSection, "LogDetail", "False"));
    FLogEchoes = SameText(logDetail, "Echoes");
    FLogDetail = SameText(logDetail, "True") || FLogEchoes;
    FFirstCycleImmediate = SameText(TrimControls(ini.ReadString(DefaultSection, "FirstCycle", "")), "Immediate");
    FParallel = ReadInteger(ini, "Parallel", 1);
    FPingRate = std::max(ReadInteger(ini, "PingRate", 0), 0);
    FContinueOnHostError = ContinuesOnHostError(TrimControls(ini.ReadString(DefaultSection, "OnHostError", "")));
    FLogKeepDays = std::max(ReadInteger(ini, "LogKeepDays", 0), 0);
    FMetricsFile = CollapsePairs(TrimControls(ini.ReadString(DefaultSection, "MetricsFile", "")), separator);
    FHttpListen = TrimControls(ini.ReadString(DefaultSection, "HttpListen", ""));
    FHttpHosts = TrimControls(ini.ReadString(DefaultSection, "HttpHosts", ""));
    FHistorySettings = {};
    FHistorySettings.Path = CollapsePairs(TrimControls(ini.ReadString(DefaultSection, "HistoryFile", "")), separator);
    // How long each grain is kept; nonsense keeps the default.
    auto keep = [&ini](std::string_view key, double fallback) {
        const std::int32_t value = ReadInteger(ini, key, 0);
        return value > 0 ? static_cast<double>(value) : fallback;
    };
    FHistorySettings.CycleHours = keep("HistoryCycleHours", FHistorySettings.CycleHours);
    FHistorySettings.HourlyDays = keep("HistoryHourlyDays", FHistorySettings.HourlyDays);
    FHistorySettings.DailyDays = keep("HistoryDailyDays", FHistorySettings.DailyDays);

    FAlertState.Configure(AlertModeFromText(TrimControls(ini.ReadString(DefaultSection, "AlertMode", ""))),
                          AlertRepeatMilliseconds(ReadInteger(ini, "AlertRepeat", 0)));
    // Through LogMessage, so that a reload's trial reading says nothing.
    FAlertCommand.Configure(AlertCommandSetting(ini), Name(), [this](const std::string& line) { WriteLog(line); },
                            [this](std::string_view text) { LogMessage(text); });

    ReadSectionInto(ini, "MessageTo", *FMessageTo);
    ReadSectionInto(ini, "Hosts", *FHosts);

    TNameValueList parents;
    ReadSectionInto(ini, "Parents", parents);
    const auto report = [this](std::string_view text) { LogMessage(text); };
    FDependencies.Configure(parents, *FHosts, report);
    FShardListCount = FHosts->Count();
    if (FShard) {
        TShardLists lists = ShardLists(FDependencies, *FShard);
        *FHosts = std::move(lists.Hosts);
        FDependencies.Configure(lists.Parents, *FHosts, report);
    }

    TNameValueList maintenance;
    ReadSectionInto(ini, "Maintenance", maintenance);
    FMaintenance.Configure(maintenance, FDependencies, report, FShard.has_value());

    FPingCount = std::max(ReadInteger(ini, "PingCount", 0), 0);
    if (FPingCount < 2) FPingCount = 0;
    FPingSpacing = std::max(ReadInteger(ini, "PingSpacing", 1000), 0);
    FDefaultThresholds = {};
    if (const auto rtt = ThresholdNumber(ini.ReadString(DefaultSection, "DegradedRtt", ""))) {
        FDefaultThresholds.RttUs = *rtt * 1000.0;
    }
    FDefaultThresholds.LossPercent = ThresholdNumber(ini.ReadString(DefaultSection, "DegradedLoss", ""));
    TNameValueList thresholds;
    ReadSectionInto(ini, "Thresholds", thresholds);
    // Per host only where link quality is measured; otherwise not even the room.
    const std::size_t measured = QualityEnabled() ? FHosts->Count() : 0;
    FHostThresholds = std::vector<TThresholds>(measured, FDefaultThresholds);
    for (std::size_t i = 0; i < measured; ++i) {
        const std::string& label = (*FHosts)[i].name;
        if (const auto at = thresholds.IndexOfName(label)) FHostThresholds[i] = ThresholdsFromText(thresholds[*at].value);
    }
    FHostStatistics = std::vector<TEchoStatistics>(measured);
    FDownAfter = std::max(ReadInteger(ini, "DownAfter", 1), 1);
    FUpAfter = std::max(ReadInteger(ini, "UpAfter", 1), 1);
    FStreaks.clear();

    FMetrics.ShowUnreachable(FDependencies.Enabled());
    FMetrics.ShowQuality(QualityEnabled());
    FMetrics.ShowMaintenance(FMaintenance.Enabled());
}
