// SPDX-License-Identifier: MIT
// Writing the history file: a cycle's rows, the hourly and daily roll-ups
// they feed, and each host's outages, all in the cycle's one transaction.
#include "history/HistoryStore.h"

#include <charconv>
#include <cmath>

namespace history {

namespace {

// The store keeps one connection and its prepared statements for a fixed list of labels, and a
// host is known throughout by its position in that list. The constructor brings the schema up to
// date, finds the host ids and picks up outages still open; Write then adds a cycle's turns and
// carries the open outages and windows from one call to the next. Uptimes and Recent answer in the
// order of the labels, and Prune deletes by age.
constexpr std::int64_t Hour = 3600;
constexpr std::int64_t Day = 86400;

// Periods are counted from time zero, not from local midnight: 7300 with a period of 3600 gives
// 7200. Floor, unlike a plain cast, also rounds negative times down.
std::int64_t PeriodStart(double time, std::int64_t period) {
    return static_cast<std::int64_t>(std::floor(time / static_cast<double>(period))) * period;
}

// Fills four parameters in a row from first on: minimum, median, average, maximum. SQLite keeps
// bindings over a reset, so missing figures are bound as NULL and not just passed over.
void BindStats(TSqliteStatement& statement, int first, const TRoundTripStats& stats) {
    if (!stats.Any) {
        for (int i = 0; i < 4; ++i) statement.BindNull(first + i);
        return;
    }
    statement.Bind(first, stats.Min).Bind(first + 1, stats.Median).Bind(first + 2, stats.Average).Bind(first + 3, stats.Max);
}

}  // namespace

// Three decimals each, whatever the locale: 1.5 and 12.3456 become "1.500,12.346".
std::string RoundTripsText(const std::vector<double>& sortedMs) {
    std::string text;
    for (double value : sortedMs) {
        if (!text.empty()) text += ',';
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3).ptr;
        text.append(digits, end);
    }
    return text;
}

// Reads what RoundTripsText wrote, to its three decimals. It stops at the first piece that is no
// number and keeps what came before: "1.500,x" gives just 1.5.
std::vector<double> ParseRoundTrips(std::string_view text) {
    std::vector<double> values;
    while (!text.empty()) {
        double value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc()) break;
        values.push_back(value);
        text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
        if (!text.empty() && text.front() == ',') text.remove_prefix(1);
    }
    return values;
}

// The comma expression runs OpenSchema before the first statement is prepared, because preparing
// needs the tables to exist. Members are initialised in the order the class declares them, so
// FInsertCycle must stay the first statement there, after FDb. The inserts name no columns: their
// values follow the table's column order, with those added by a migration last.
THistoryStore::THistoryStore(const std::string& path, const THistorySettings& settings,
                             const std::vector<std::string>& labels)
    : FDb(path, false),
      FSettings(settings),
      FInsertCycle((OpenSchema(FDb), FDb),
                   "INSERT OR REPLACE INTO cycle VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?14)"),
      FUpsertRollup(FDb,
                    "INSERT INTO rollup VALUES(?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"
                    " ON CONFLICT(period, host, t) DO UPDATE SET turns = turns + 1,"
                    " answered = answered + excluded.answered, silent = silent + excluded.silent,"
                    " degraded = degraded + excluded.degraded, cutoff = cutoff + excluded.cutoff,"
                    " sent = sent + excluded.sent, received = received + excluded.received,"
                    " rtt_min = coalesce(min(rtt_min, excluded.rtt_min), rtt_min, excluded.rtt_min),"
                    " rtt_max = coalesce(max(rtt_max, excluded.rtt_max), rtt_max, excluded.rtt_max),"
                    " median_sum = median_sum + excluded.median_sum,"
                    " median_count = median_count + excluded.median_count,"
                    " maintenance_judged = maintenance_judged + excluded.maintenance_judged,"
                    " maintenance_up = maintenance_up + excluded.maintenance_up,"
                    " maintenance_degraded = maintenance_degraded + excluded.maintenance_degraded"),
      FOpenOutageRow(FDb, "INSERT OR IGNORE INTO outage VALUES(?1, ?2, NULL)"),
      FCloseOutage(FDb, "UPDATE outage SET end = ?3 WHERE host = ?1 AND start = ?2"),
      FMaintenanceRow(FDb, "INSERT INTO maintenance VALUES(?1, ?2, ?3)"
                           " ON CONFLICT(host, start) DO UPDATE SET end = excluded.end") {
    TSqliteTransaction transaction(FDb);
    TSqliteStatement insert(FDb, "INSERT OR IGNORE INTO host(label) VALUES(?1)");
    TSqliteStatement select(FDb, "SELECT id FROM host WHERE label = ?1");
    // An outage left open by an earlier run is taken up again, so the next answered turn closes
    // that row and a silent one does not start another.
    TSqliteStatement open(FDb, "SELECT start FROM outage WHERE host = ?1 AND end IS NULL ORDER BY start DESC LIMIT 1");
    for (const std::string& label : labels) {
        // A label already in the file is ignored here and keeps its id, which is why the id is
        // read back by a select.
        insert.Bind(1, label).Run();
        select.Bind(1, label);
        const std::int64_t id = select.Step() ? select.Int(0) : 0;
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        select.Reset();
        FHostIds.push_back(id);
        open.Bind(1, id);
        FOpenOutage.push_back(open.Step() ? std::optional<double>(open.Real(0)) : std::nullopt);
        open.Reset();
    }
    // Windows are not taken up from the file: the first maintained turn after a start begins a new
    // one.
    FOpenMaintenance.assign(FHostIds.size(), std::nullopt);
    transaction.Commit();
}

void THistoryStore::Write(const TCycleRecord& record) {
    TSqliteTransaction transaction(FDb);
    // Changes go to a copy, which replaces FOpenOutage only after the commit. If a statement
    // throws, the member still describes the outages as last committed.
    std::vector<std::optional<double>> outages = FOpenOutage;
    // Turns and hosts are matched by position, so the record must follow the order of the
    // constructor's labels. Surplus entries on either side are passed over.
    for (std::size_t i = 0; i < record.Hosts.size() && i < FHostIds.size(); ++i) {
        const THostTurn& turn = record.Hosts[i];
        // Without a verdict nothing is written, and an open outage or window stays as it is.
        if (turn.Verdict == TVerdict::None) continue;
        const std::int64_t host = FHostIds[i];
        // Summarize takes the ends and the middle by position, so the round trips must come
        // sorted.
        const TRoundTripStats stats = Summarize(turn.RoundTripsMs);
        FInsertCycle.Bind(1, host).Bind(2, turn.Time).Bind(3, static_cast<std::int64_t>(turn.Verdict));
        FInsertCycle.Bind(4, static_cast<std::int64_t>(turn.Sent)).Bind(5, static_cast<std::int64_t>(turn.Received));
        BindStats(FInsertCycle, 6, stats);
        if (turn.RoundTripsMs.empty()) {
            FInsertCycle.BindNull(10);
        } else {
            FInsertCycle.Bind(10, RoundTripsText(turn.RoundTripsMs));
        }
        const bool maintained = turn.MaintenanceEnd > 0;
        FInsertCycle.Bind(14, std::int64_t{maintained});
        FInsertCycle.Run();

        // Each turn is added to both grains directly; the daily row is not built from hourly ones.
        // A turn at 93000 goes to the hour 90000 and the day 86400.
        for (const std::int64_t period : {Hour, Day}) {
            FUpsertRollup.Bind(1, period).Bind(2, host).Bind(3, PeriodStart(turn.Time, period));
            FUpsertRollup.Bind(4, std::int64_t{turn.Verdict == TVerdict::Answered});
            FUpsertRollup.Bind(5, std::int64_t{turn.Verdict == TVerdict::Silent});
            FUpsertRollup.Bind(6, std::int64_t{turn.Verdict == TVerdict::Degraded});
            FUpsertRollup.Bind(7, std::int64_t{turn.Verdict == TVerdict::CutOff});
            FUpsertRollup.Bind(8, static_cast<std::int64_t>(turn.Sent)).Bind(9, static_cast<std::int64_t>(turn.Received));
            // Minimum and maximum may be NULL, and the upsert's coalesce is there for that:
            // SQLite's min(NULL, 5) is NULL, and coalesce then takes the 5. The median's sum and
            // count are NOT NULL columns, so they get zeros, which add nothing.
            if (stats.Any) {
                FUpsertRollup.Bind(10, stats.Min).Bind(11, stats.Max).Bind(12, stats.Median).Bind(13, std::int64_t{1});
            } else {
                FUpsertRollup.BindNull(10).BindNull(11).Bind(12, 0.0).Bind(13, std::int64_t{0});
            }
            // These count maintained turns a second time, for the uptime reads to subtract. With
            // 10 judged turns, 8 of them up, and 2 silent ones in maintenance, uptime is (8 - 0) /
            // (10 - 2), which is 1.
            const bool judged = turn.Verdict != TVerdict::CutOff;
            const bool up = turn.Verdict == TVerdict::Answered || turn.Verdict == TVerdict::Degraded;
            FUpsertRollup.Bind(14, std::int64_t{maintained && judged}).Bind(15, std::int64_t{maintained && up});
            FUpsertRollup.Bind(16, std::int64_t{maintained && turn.Verdict == TVerdict::Degraded});
            FUpsertRollup.Run();
        }

        std::optional<double>& window = FOpenMaintenance[i];
        if (maintained) {
            // The first maintained turn fixes the start, which is part of the row's key, so later
            // turns in the window only move the end of the same row. A turn outside maintenance
            // forgets the start and leaves the row alone.
            if (!window) window = turn.Time;
            FMaintenanceRow.Bind(1, host).Bind(2, *window).Bind(3, turn.MaintenanceEnd).Run();
        } else {
            window.reset();
        }

        // An outage is a run of silent turns; a cut-off turn neither starts
        // nor ends one, since nothing was learnt of the host.
        std::optional<double>& open = outages[i];
        // Silent at 100, cut off at 160, silent at 220 and answered at 280 make one outage, from
        // 100 to 280: it ends at the first turn that got through.
        if (turn.Verdict == TVerdict::Silent && !open) {
            FOpenOutageRow.Bind(1, host).Bind(2, turn.Time).Run();
            open = turn.Time;
        } else if ((turn.Verdict == TVerdict::Answered || turn.Verdict == TVerdict::Degraded) && open) {
            FCloseOutage.Bind(1, host).Bind(2, *open).Bind(3, turn.Time).Run();
            open.reset();
        }
    }
    transaction.Commit();
    FOpenOutage = std::move(outages);
}

// Each table ages by its own limit, so roll-ups can outlive the cycles they were fed from. Uptimes
// reads 24 hours of cycles and 30 days of hourly rows; settings that keep less shorten what its
// figures cover.
void THistoryStore::Prune(double now) {
    TSqliteTransaction transaction(FDb);
    FDb.Prepare("DELETE FROM cycle WHERE t < ?1").Bind(1, now - FSettings.CycleHours * Hour).Run();
    FDb.Prepare("DELETE FROM rollup WHERE period = ?1 AND t < ?2")
        .Bind(1, Hour).Bind(2, now - FSettings.HourlyDays * Day).Run();
    FDb.Prepare("DELETE FROM rollup WHERE period = ?1 AND t < ?2")
        .Bind(1, Day).Bind(2, now - FSettings.DailyDays * Day).Run();
    // An outage still going on has no end and is kept, however old.
    FDb.Prepare("DELETE FROM outage WHERE end IS NOT NULL AND end < ?1").Bind(1, now - 90.0 * Day).Run();
    FDb.Prepare("DELETE FROM maintenance WHERE end < ?1").Bind(1, now - 90.0 * Day).Run();
    transaction.Commit();
}

std::vector<THostUptime> THistoryStore::Uptimes(double now) {
    std::unordered_map<std::int64_t, THostUptime> byHost;
    // The last 24 hours from the cycles themselves; a week and a month
    // from the hourly roll-ups.
    TSqliteStatement day(FDb,
                         "SELECT host, sum(verdict IN (0, 2) AND NOT maintenance),"
                         " sum(verdict IN (0, 1, 2) AND NOT maintenance), sum(verdict = 2 AND NOT maintenance)"
                         " FROM cycle WHERE t >= ?1 GROUP BY host");
    day.Bind(1, now - Day);
    while (day.Step()) {
        // A host whose turns were all cut off or in maintenance has nothing to divide by and keeps
        // the default figures.
        if (day.Int(2) > 0) {
            THostUptime& uptime = byHost[day.Int(0)];
            uptime.Day = static_cast<double>(day.Int(1)) / static_cast<double>(day.Int(2));
            uptime.DegradedDay = static_cast<double>(day.Int(3)) / static_cast<double>(day.Int(2));
        }
    }
    TSqliteStatement longer(FDb,
                            "SELECT host, sum(answered + degraded - maintenance_up) FILTER (WHERE t >= ?2),"
                            " sum(answered + degraded + silent - maintenance_judged) FILTER (WHERE t >= ?2),"
                            " sum(answered + degraded - maintenance_up),"
                            " sum(answered + degraded + silent - maintenance_judged),"
                            " sum(degraded - maintenance_degraded) FILTER (WHERE t >= ?2),"
                            " sum(degraded - maintenance_degraded)"
                            " FROM rollup WHERE period = 3600 AND t >= ?1 GROUP BY host");
    // The month's limit selects the rows and the week's only filters some of the sums, so one pass
    // serves both.
    longer.Bind(1, static_cast<double>(PeriodStart(now - 30.0 * Day, Hour)));
    longer.Bind(2, static_cast<double>(PeriodStart(now - 7.0 * Day, Hour)));
    while (longer.Step()) {
        THostUptime& uptime = byHost[longer.Int(0)];
        if (longer.Int(2) > 0) {
            uptime.Week = static_cast<double>(longer.Int(1)) / static_cast<double>(longer.Int(2));
            uptime.DegradedWeek = static_cast<double>(longer.Int(5)) / static_cast<double>(longer.Int(2));
        }
        if (longer.Int(4) > 0) {
            uptime.Month = static_cast<double>(longer.Int(3)) / static_cast<double>(longer.Int(4));
            uptime.DegradedMonth = static_cast<double>(longer.Int(6)) / static_cast<double>(longer.Int(4));
        }
    }
    std::vector<THostUptime> result;
    result.reserve(FHostIds.size());
    // Hosts in the file that are not among the labels drop out here, and a label without turns
    // gets default figures.
    for (const std::int64_t id : FHostIds) {
        const auto found = byHost.find(id);
        result.push_back(found == byHost.end() ? THostUptime{} : found->second);
    }
    return result;
}

std::vector<std::vector<TRecentTurn>> THistoryStore::Recent(std::size_t count) {
    std::unordered_map<std::int64_t, std::size_t> index;
    for (std::size_t i = 0; i < FHostIds.size(); ++i) index[FHostIds[i]] = i;
    std::vector<std::vector<TRecentTurn>> result(FHostIds.size());
    // Rows are numbered from the newest back, so n <= count keeps each host's latest turns; the
    // outer order then gives them oldest first. Cut-off turns are included.
    TSqliteStatement recent(FDb,
                            "SELECT host, t, verdict FROM (SELECT host, t, verdict,"
                            " row_number() OVER (PARTITION BY host ORDER BY t DESC) AS n FROM cycle)"
                            " WHERE n <= ?1 ORDER BY host, t");
    recent.Bind(1, static_cast<std::int64_t>(count));
    while (recent.Step()) {
        const auto found = index.find(recent.Int(0));
        // The file may hold hosts of an earlier label list, which have no place in the result.
        if (found == index.end()) continue;
        result[found->second].push_back({recent.Real(1), static_cast<TVerdict>(recent.Int(2))});
    }
    return result;
}

}  // namespace history
