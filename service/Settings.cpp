// LoadSettings: the settings file Korvane.ini in the current directory, read
// once per start of the service. Nothing read here fails: what is missing or
// malformed gives its default. The one exception is Shard: an instance that
// guessed its share of a fleet's list would leave hosts unwatched or watched
// twice, so a value that is not a shard ends the start.
#include "platform/Exception.h"
#include "platform/ProcessInfo.h"
#include "platform/Profile.h"
#include "platform/StrToInt.h"
#include "service/Shard.h"
#include "service/Unit1.h"

#include <algorithm>

namespace {

constexpr std::string_view DefaultSection = "Default";

// Removes every character below 33 (blanks and control characters) at both
// ends; characters above 127 are letters of the code page and stay.
std::string TrimControls(std::string_view text) {
    auto isControl = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && isControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControl(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Every pair of separators becomes one, scanning from the left and resuming
// after each pair: three in a row become two, four become two.
std::string CollapsePairs(std::string_view text, char separator) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator) ++i;
    }
    return result;
}

std::int32_t ReadInteger(const platform::TProfileFile& ini, std::string_view key, std::int32_t fallback) {
    std::string text = ini.ReadString(DefaultSection, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, "$");
    return StrToIntDef(text, fallback);
}

// A key with an empty value removes its name; a repeated name keeps the
// place of its first occurrence, and its value (the reader gives the value of
// the first occurrence for every spelling).
void ReadSectionInto(const platform::TProfileFile& ini, std::string_view section, TNameValueList& list) {
    for (const std::string& key : ini.ReadSection(section)) {
        list.SetValue(key, ini.ReadString(section, key, ""));
    }
}

}  // namespace

void TKorvane::LoadSettings() {
    const char separator = platform::PathDelimiter();
    const std::string dir = platform::CurrentDirectory() + separator;
    const std::string iniPath = dir + "Korvane.ini";
    const platform::TProfileFile ini(iniPath);

    const std::string shard = TrimControls(ini.ReadString(DefaultSection, "Shard", ""));
    FShard.reset();
    if (!shard.empty()) {
        FShard = ShardFromText(shard);
        if (!FShard) throw Exception(NotAShardText(shard, iniPath));
    }

    const std::string logPath = TrimControls(ini.ReadString(DefaultSection, "LogFilePath", dir)) + separator;
    if (SameText(logPath, std::string("NOLOG") + separator)) {
        FNoLog = true;
    } else {
        FLogDir = CollapsePairs(logPath, separator);
    }

    const std::int32_t minutes = ReadInteger(ini, "Interval", 5);
    // 32-bit arithmetic on purpose: a product that does not fit wraps around.
    Timer1->SetInterval(static_cast<std::uint32_t>(minutes) * 60000u);

    FPingRetryTimes = ReadInteger(ini, "PingRetryTimes", 1);
    if (FPingRetryTimes < 1) FPingRetryTimes = 1;
    FPingTimeout = ReadInteger(ini, "PingTimeout", 1000);
    FLogDetail = SameText(TrimControls(ini.ReadString(DefaultSection, "LogDetail", "False")), "True");
    FParallel = ReadInteger(ini, "Parallel", 1);
    FPingRate = std::max(ReadInteger(ini, "PingRate", 0), 0);
    FMetricsFile = CollapsePairs(TrimControls(ini.ReadString(DefaultSection, "MetricsFile", "")), separator);
    FHttpListen = TrimControls(ini.ReadString(DefaultSection, "HttpListen", ""));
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
    FAlertCommand.Configure(TrimControls(ini.ReadString(DefaultSection, "AlertCommand", "")), Name(),
                            [this](const std::string& line) { WriteLog(line); });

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
    FMetrics.ShowUnreachable(FDependencies.Enabled());
}
