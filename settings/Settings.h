// SPDX-License-Identifier: MIT
#pragma once
// TSettings: everything Korvane.ini says, typed and with its defaults, read
// once by ReadSettings. The start, -check and a reload all take the file
// through that one reading, so that what -check shows and what a reload
// refuses are what the start would do. Relations between hosts ([Parents],
// the shard's share, [Maintenance]) are taken over the lists given here by
// the service, which owns the running relations.
#include "quality/Thresholds.h"
#include "settings/HostValue.h"
#include "settings/NameValueList.h"
#include "settings/SettingsValues.h"
#include "settings/Shard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace settings {

struct TSettings {
    std::string Path;  // the file read
    TLogLocation Log;  // LogFilePath: NOLOG, or the directory with its separator
    // Interval in minutes taken to milliseconds in 32 bits: a product that
    // does not fit wraps around.
    std::uint32_t IntervalMs = 5u * 60000u;
    std::int32_t PingRetryTimes = 1;  // at least 1
    std::int32_t PingTimeout = 1000;  // taken unchecked
    bool LogDetail = false;
    bool LogEchoes = false;  // LogDetail=Echoes (LogDetail true as well)
    bool FirstCycleImmediate = false;
    std::int32_t Parallel = 1;
    std::int32_t PingRate = 0;  // at least 0
    bool ContinueOnHostError = false;
    std::int32_t LogKeepDays = 0;  // 0: every day log is kept
    std::string MetricsFile;       // empty: none
    std::string HttpListen;        // empty: no pages
    std::string HttpHosts;
    // The history: its file (empty: none) and how long each grain is kept
    // (nothing: the history's default).
    std::string HistoryFile;
    std::optional<double> HistoryCycleHours;
    std::optional<double> HistoryHourlyDays;
    std::optional<double> HistoryDailyDays;
    std::string AlertMode;         // as written, trimmed; the alerts read it
    std::int32_t AlertRepeat = 0;  // minutes
    std::string AlertCommand;      // trimmed; empty: none
    // The lists, in file order with the first occurrence of each label.
    TNameValueList MessageTo;
    TNameValueList Hosts;  // the whole list, before any shard
    std::vector<THostTarget> HostTargets;  // each host's value, classified once
    TNameValueList Parents;
    TNameValueList Maintenance;
    TNameValueList Thresholds;
    std::optional<TShard> Shard;
    // Link quality: PingCount below 2 is 0 (one exchange and its retries).
    std::int32_t PingCount = 0;
    std::int32_t PingSpacing = 1000;
    quality::TThresholds DefaultThresholds;  // DegradedRtt, DegradedLoss
    std::int32_t DownAfter = 1;
    std::int32_t UpAfter = 1;

    bool QualityEnabled() const { return PingCount > 1; }
};

struct TSettingsReading {
    TSettings Settings;
    // Every problem seen in the file, as -check lists them
    // ("[Section] Key=value: reason", and what the start refuses in the
    // start's own words): first those of the file itself (not regular,
    // unreadable), then those of its values. Most only mean a default is
    // taken.
    std::vector<std::string> FileProblems;
    bool NotRegular = false;  // the path is no regular file: nothing was read
    std::vector<std::string> Problems;
    // What the start refuses, if anything: the start's failure message and
    // the same fault as a problem (what a refused reload logs).
    std::optional<std::string> RefusedMessage;
    std::optional<std::string> RefusedProblem;
    // Raises ESettingsRefused when the start would refuse the file.
    void ThrowIfRefused() const;
};

// Reads the settings file at path; dir is the directory the service runs
// in, with its separator (the default log directory). Writes nothing, logs
// nothing; a file that is not a regular one is not opened (a FIFO would
// wait for a writer) and gives every default.
TSettingsReading ReadSettings(const std::string& path, const std::string& dir);

}  // namespace settings
