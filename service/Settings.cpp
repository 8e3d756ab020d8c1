// SPDX-License-Identifier: MIT
// LoadSettings: the settings file Korvane.ini in the current directory, read
// by the one reader (settings/Settings.h) and put to work: a file the reader
// refuses ends the start before anything changes.
#include "platform/ChildProcess.h"
#include "platform/Exception.h"
#include "platform/ProcessInfo.h"
#include "alerts/HostRelations.h"
#include "settings/Settings.h"
#include "service/Unit1.h"

#include <utility>

using settings::ReadSettings;
using settings::TNameValueList;
using settings::TSettings;
using settings::TSettingsReading;

namespace service {

void TKorvane::CheckSettingsTrusted(platform::TTrustedOwners owners) const {
    if (owners == platform::TTrustedOwners::Anyone) return;
    const std::string dir = platform::CurrentDirectory() + platform::PathDelimiter();
    const std::string path = dir + "Korvane.ini";
    // The file first: what it names is taken only from a file found sound.
    platform::CheckTrustedFile(path, owners);
    const settings::TSettings settings = ReadSettings(path, dir).Settings;
    // A relative path is refused when the command is configured.
    if (platform::IsAbsolutePath(settings.AlertCommand)) platform::CheckTrustedProgram(settings.AlertCommand, owners);
    // Where the service writes: another user's directory there could plant
    // links or names for it to write through.
    const auto absolute = [&dir](const std::string& name) { return platform::IsAbsolutePath(name) ? name : dir + name; };
    if (!settings.Log.NoLog) platform::CheckTrustedDirectory(absolute(settings.Log.Dir), owners);
    for (const std::string* file : {&settings.MetricsFile, &settings.HistoryFile}) {
        if (!file->empty()) platform::CheckTrustedFile(absolute(*file), owners);
    }
}

void TKorvane::LoadSettings() {
    const std::string dir = platform::CurrentDirectory() + platform::PathDelimiter();
    TSettingsReading reading = ReadSettings(dir + "Korvane.ini", dir);
    reading.ThrowIfRefused();
    ApplySettings(std::move(reading.Settings));
}

void TKorvane::ApplySettings(settings::TSettings settings) {
    FActivityLog.Configure(settings.Log.NoLog, settings.Log.Dir, settings.LogKeepDays);
    Timer1->SetInterval(settings.IntervalMs);
    FHistorySettings = {};
    FHistorySettings.Path = settings.HistoryFile;
    FHistorySettings.CycleHours = settings.HistoryCycleHours.value_or(FHistorySettings.CycleHours);
    FHistorySettings.HourlyDays = settings.HistoryHourlyDays.value_or(FHistorySettings.HourlyDays);
    FHistorySettings.DailyDays = settings.HistoryDailyDays.value_or(FHistorySettings.DailyDays);

    FAlertState.Configure(alerts::AlertModeFromText(settings.AlertMode),
                          alerts::AlertRepeatMilliseconds(settings.AlertRepeat));
    // Through LogMessage, so that what it reports goes where the service's
    // reports go.
    FAlertCommand.Configure(settings.AlertCommand, Name(), [this](const std::string& line) { WriteLog(line); },
                            [this](std::string_view text) { LogMessage(text); });

    if (!FMessageTo) FMessageTo = std::make_unique<settings::TNameValueList>();
    if (!FHosts) FHosts = std::make_unique<settings::TNameValueList>();
    *FMessageTo = std::move(settings.MessageTo);
    *FHosts = alerts::ConfigureRelations(settings, FDependencies, FMaintenance, [this](std::string_view text) { LogMessage(text); });
    // The shard's share keeps each host's classification, found by its label;
    // the whole list takes the reading's own (not a second copy beside it).
    bool whole = FHosts->Count() == settings.Hosts.Count() && settings.HostTargets.size() == settings.Hosts.Count();
    for (std::size_t i = 0; whole && i < FHosts->Count(); ++i) {
        whole = (*FHosts)[i].name == settings.Hosts[i].name && (*FHosts)[i].value == settings.Hosts[i].value;
    }
    if (whole) {
        FHostTargets = std::move(settings.HostTargets);
    } else {
        FHostTargets.clear();
        FHostTargets.reserve(FHosts->Count());
        for (const settings::TNameValueList::Entry& host : *FHosts) {
            const std::optional<std::size_t> at = settings.Hosts.IndexOfName(host.name);
            FHostTargets.push_back(at && *at < settings.HostTargets.size() && settings.Hosts[*at].value == host.value
                                       ? settings.HostTargets[*at]
                                       : settings::HostTargetOf(host.value));
        }
    }

    // Per host only where link quality is measured; otherwise not even the room.
    const std::size_t measured = settings.QualityEnabled() ? FHosts->Count() : 0;
    FHostThresholds = std::vector<quality::TThresholds>(measured, settings.DefaultThresholds);
    for (std::size_t i = 0; i < measured; ++i) {
        const std::string& label = (*FHosts)[i].name;
        if (const auto at = settings.Thresholds.IndexOfName(label)) {
            FHostThresholds[i] = quality::ThresholdsFromText(settings.Thresholds[*at].value);
        }
    }
    FHostStatistics = std::vector<quality::TEchoStatistics>(measured);
    FStreaks.clear();

    // The lists live on in what they configured (the shard's hosts with
    // their relations, the recipients, the limits per host): kept here as
    // well, a list of thousands of hosts would be held twice for as long as
    // the service runs. Of the whole list only its length is read later.
    FHostListCount = settings.Hosts.Count();
    settings.Hosts = {};
    settings.HostTargets = {};
    settings.Parents = {};
    settings.Maintenance = {};
    settings.Thresholds = {};
    FSettings = std::move(settings);

    FMetrics.ShowUnreachable(FDependencies.Enabled());
    FMetrics.ShowQuality(QualityEnabled());
    FMetrics.ShowMaintenance(FMaintenance.Enabled());
}

}  // namespace service
