// SPDX-License-Identifier: MIT
// A reload of the settings without a restart. The request comes on the
// service thread; the work is posted to the main thread, where the cycles
// run, so it falls between two cycles and the next cycle runs with the new
// settings. Hosts that stay (same label, same value) keep their alert state
// and metrics; new hosts start fresh; removed ones are forgotten. A file
// that cannot be read, or that the start would refuse, leaves the running
// settings and everything the service holds as they are.
#include "platform/Exception.h"
#include "platform/LocalTime.h"
#include "platform/MainLoop.h"
#include "platform/ProcessInfo.h"
#include "platform/SameText.h"
#include "platform/TrustedFile.h"
#include "platform/LogFile.h"
#include "service/CycleGuard.h"
#include "settings/Settings.h"
#include "service/Unit1.h"

#include <fstream>
#include <optional>
#include <string>
#include <utility>

using settings::ReadSettings;
using settings::TNameValueList;
using settings::TSettings;
using settings::TSettingsReading;

namespace service {

namespace {

// The start opens the day's log where the settings say, and fails where it
// cannot: a reload that moves the log tries the new place first. The log
// written now is open already: only another place is tried.
std::optional<std::string> RefusedLogPlace(const settings::TSettings& settings, const activitylog::TActivityLog& running) {
    if (settings.Log.NoLog || (!running.NoLog() && settings.Log.Dir == running.Dir())) return std::nullopt;
    const std::string path = activitylog::DayLogPath(settings.Log.Dir, platform::LocalNow());
    try {
        TLogFile trial;
        trial.Open(path);
    } catch (const EInOutError& e) {
        return "[Default] LogFilePath=" + settings.Log.Dir + ": " + e.Message() + ": " + path;
    }
    return std::nullopt;
}

}  // namespace

void TKorvane::RequestReload() {
    ReportReload(true);
    platform::PostToMainThread([this] { ReloadSettings(); });
}

void TKorvane::ReloadSettings() {
    // The reload counts as a cycle for the stop; the manager hears that it
    // is over, whatever became of it (once the stop has begun, it hears of
    // the stop instead).
    std::string refused;
    TCycleGuard guard(*this, [this, &refused] { ReportReload(false, refused); });
    if (!guard.Enter() || !FHosts || !FMessageTo) return;
    try {
        const std::string path = platform::CurrentDirectory() + platform::PathDelimiter() + "Korvane.ini";
        if (!std::ifstream(path)) {
            const std::string text = "Settings not reloaded: " + path + " cannot be read; the running settings stay.";
            LogMessage(text);
            WriteLog(text);
            return;
        }
        // A reload may name another AlertCommand: it is held to the rules
        // the start holds the settings to, or the running settings stay.
        try {
            CheckSettingsTrusted(platform::TrustedOwnersOfProcess());
        } catch (const platform::EUntrustedFile& e) {
            const std::string text = std::string("Settings not reloaded: ") + e.what() + "; the running settings stay.";
            LogMessage(text);
            WriteLog(text);
            return;
        }

        // All or nothing: the new file is read whole, by the start's own
        // reading, before anything of the running service changes; that
        // one reading is what is then taken.
        const std::string dir = platform::CurrentDirectory() + platform::PathDelimiter();
        TSettingsReading reading = ReadSettings(path, dir);
        std::optional<std::string> problem = reading.RefusedProblem;
        if (!problem) problem = RefusedLogPlace(reading.Settings, FActivityLog);
        if (problem) {
            refused = "Settings not reloaded: " + *problem;
            LogMessage(refused);
            WriteLog(refused);
            return;
        }

        // Where the pages listen and the history is kept are the start's:
        // the running ones go into what is taken.
        settings::TSettings settings = std::move(reading.Settings);
        settings.HttpListen = FSettings.HttpListen;
        settings.HttpHosts = FSettings.HttpHosts;
        settings.HistoryFile = FSettings.HistoryFile;
        settings.HistoryCycleHours = FSettings.HistoryCycleHours;
        settings.HistoryHourlyDays = FSettings.HistoryHourlyDays;
        settings.HistoryDailyDays = FSettings.HistoryDailyDays;

        std::unique_ptr<settings::TNameValueList> hostsBefore = std::move(FHosts);
        const alerts::TAlertState alertsBefore = FAlertState;
        const auto streaksBefore = std::move(FStreaks);

        FHosts = std::make_unique<settings::TNameValueList>();
        FMessageTo = std::make_unique<settings::TNameValueList>();
        ApplySettings(std::move(settings));

        std::vector<std::optional<std::size_t>> before(FHosts->Count());
        std::vector<std::pair<std::string, std::string>> keptLabels;
        for (std::size_t i = 0; i < FHosts->Count(); ++i) {
            const settings::TNameValueList::Entry& host = (*FHosts)[i];
            const std::optional<std::size_t> old = hostsBefore->IndexOfName(host.name);
            if (!old || (*hostsBefore)[*old].value != host.value) continue;
            before[i] = old;
            keptLabels.emplace_back((*hostsBefore)[*old].name, host.name);
        }
        FAlertState.KeepHosts(alertsBefore, keptLabels);
        // A kept host's cycles in a row still count towards DownAfter and
        // UpAfter, under the counts the file now gives.
        for (const auto& [then, now] : keptLabels) {
            if (const auto found = streaksBefore.find(then); found != streaksBefore.end()) {
                FStreaks.insert_or_assign(now, found->second.WithCounts(FSettings.DownAfter, FSettings.UpAfter));
            }
        }
        FMetrics.Reload(FSettings.MetricsFile, *FHosts, before, [this](std::string_view text) { LogMessage(text); });
        {
            std::vector<std::string> labels, addresses;
            for (const settings::TNameValueList::Entry& entry : *FHosts) {
                labels.push_back(entry.name);
                addresses.push_back(HostDisplayText(entry.value));
            }
            FStatusFeed.Reload(labels, addresses, before, FMetrics.State());
        }

        // Another log directory, or logging switched on or off: this line
        // closes the file written until now and opens the day's file where
        // the settings now say (TActivityLog::Configure).
        WriteLog("---------- Settings reloaded.");
        LogSettings();
        FActivityLog.RemoveExpired(platform::LocalNow());
    } catch (const std::exception& e) {
        // The service goes on with what the reload got to; the log may be
        // what failed, so the event log carries it.
        LogMessage(std::string("Settings reload failed: ") + e.what());
    }
}

}  // namespace service
