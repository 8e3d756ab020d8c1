// SPDX-License-Identifier: MIT
#pragma once
// The history file (HistoryFile): every host's turn of every cycle in an
// SQLite database, rolled up by the hour and by the day so that it stays
// bounded, and read back for the status pages. Writing runs on a thread of
// its own: the cycle hands over its record and goes on, whatever state the
// database is in. A failing database is reported once when it starts failing
// and once when it works again; a damaged file is set aside under another
// name and a new one begun.
#include "history/HostTurn.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

struct THistorySettings {
    std::string Path;  // empty: no history
    double CycleHours = 48;   // per-cycle rows
    double HourlyDays = 90;   // hourly roll-ups
    double DailyDays = 730;   // daily roll-ups
};

// A host's uptime (answered or degraded turns of those judged) over the
// last 24 hours, 7 and 30 days, and apart from it the share of degraded
// turns; negative where there is nothing to judge.
struct THostUptime {
    double Day = -1, Week = -1, Month = -1;
    double DegradedDay = -1, DegradedWeek = -1, DegradedMonth = -1;
};

// One step of a latency graph: a cycle, an hour or a day.
struct THistoryStep {
    double Time = 0;
    std::uint32_t Sent = 0, Received = 0;
    std::uint32_t Turns = 0, Up = 0;
    TRoundTripStats RoundTrip;
    std::vector<double> RoundTripsMs;  // per-cycle steps: the sorted echoes
};

struct TOutage {
    double Start = 0;
    double End = 0;  // 0: still going on
};

// The last turns of a host as the history has them, oldest first.
struct TRecentTurn {
    double Time = 0;
    TVerdict Verdict = TVerdict::None;
};

class THistory {
public:
    using TReporter = std::function<void(std::string_view text)>;
    enum class TSource { Cycles, Hourly, Daily };

    THistory();
    THistory(const THistory&) = delete;
    THistory& operator=(const THistory&) = delete;
    ~THistory();  // writes what is pending, then ends the writer

    // Opens (or creates, or migrates) the file for these hosts (labels in
    // UTF-8) and starts the writer. Problems are reported, never raised.
    void Start(THistorySettings settings, std::vector<std::string> labels, TReporter report);
    bool Enabled() const;
    // Hands a cycle over to the writer; never waits on the database.
    void Record(TCycleRecord record);
    // Waits until every record so far is written or has failed.
    void Flush();
    // The hosts after a settings reload (labels in UTF-8). What is pending
    // is written under the old list first; a label kept keeps its history,
    // since the file knows hosts by label. The figures and recent turns
    // are gone until the writer has read them again in the new order.
    void Reload(std::vector<std::string> labels);

    // The newest uptime figures, in the order of the host list (null: none yet).
    std::shared_ptr<const std::vector<THostUptime>> Uptimes() const;
    // The last turns of each host found at start (null until read).
    std::shared_ptr<const std::vector<std::vector<TRecentTurn>>> Recent() const;

    // Reads for the pages, on a connection of their own: none waits on the
    // writer. An unreadable file gives empty results.
    std::vector<THistoryStep> Steps(std::string_view label, TSource source, double from) const;
    std::vector<TOutage> Outages(std::string_view label, double from) const;
    // [Maintenance]: the windows the host spent in, from its first cycle in
    // each to the window's end, oldest first.
    std::vector<TOutage> MaintenanceWindows(std::string_view label, double from) const;
    THostUptime Uptime(std::string_view label, double now) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace history
