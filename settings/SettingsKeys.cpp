// SPDX-License-Identifier: MIT
#include "settings/SettingsKeys.h"

namespace settings {

namespace {

constexpr TSettingKey DefaultKeys[] = {
    {"LogFilePath", TSettingKind::Path},
    {"Interval", TSettingKind::Integer},
    {"PingRetryTimes", TSettingKind::Integer},
    {"PingTimeout", TSettingKind::Integer},
    {"LogDetail", TSettingKind::Boolean},
    {"LogKeepDays", TSettingKind::Integer},
    {"MetricsFile", TSettingKind::Path},
    {"AlertMode", TSettingKind::Text},
    {"AlertRepeat", TSettingKind::Integer},
    {"AlertCommand", TSettingKind::Path},
    {"Parallel", TSettingKind::Integer},
    {"PingRate", TSettingKind::Integer},
    {"OnHostError", TSettingKind::Text},
    // Link quality and alerts that do not flap.
    {"PingCount", TSettingKind::Integer},
    {"PingSpacing", TSettingKind::Integer},
    {"DegradedRtt", TSettingKind::Integer},
    {"DegradedLoss", TSettingKind::Integer},
    {"DownAfter", TSettingKind::Integer},
    {"UpAfter", TSettingKind::Integer},
    // Status page and history.
    {"HttpListen", TSettingKind::Text},
    {"HttpHosts", TSettingKind::Text},
    {"HistoryFile", TSettingKind::Path},
    {"HistoryCycleHours", TSettingKind::Integer},
    {"HistoryHourlyDays", TSettingKind::Integer},
    {"HistoryDailyDays", TSettingKind::Integer},
    // A fleet: this instance's share of the host list, "i/N".
    {"Shard", TSettingKind::Text},
    // Interval (the default) or Immediate: when the first cycle runs.
    {"FirstCycle", TSettingKind::Text},
};

constexpr std::string_view Lists[] = {"Hosts", "MessageTo", "Parents", "Thresholds", "Maintenance"};

}  // namespace

std::span<const TSettingKey> DefaultSettingKeys() { return DefaultKeys; }

std::span<const std::string_view> ListSections() { return Lists; }

}  // namespace settings
