// SPDX-License-Identifier: MIT
// Reading the history back for the pages: a host's steps at the grain of
// the table asked for, its outages, its uptime.
#include "history/HistoryStore.h"

namespace history {

namespace {

// The pages' reads all begin by turning the label into a host id, and a label without a row gives
// an empty result, not an error. ReadSteps then takes single turns from the cycle table or summed
// ones from the roll-ups, ReadOutages and ReadMaintenance give time spans, and ReadUptime draws on
// both cycles and hourly roll-ups. Statements are prepared for each call on the caller's
// connection, and nothing is written.
std::optional<std::int64_t> HostId(TSqliteDb& db, std::string_view label) {
    TSqliteStatement select(db, "SELECT id FROM host WHERE label = ?1");
    select.Bind(1, label);
    if (!select.Step()) return std::nullopt;
    return select.Int(0);
}

}  // namespace

std::vector<THistoryStep> ReadSteps(TSqliteDb& db, std::string_view label, THistory::TSource source, double from) {
    std::vector<THistoryStep> steps;
    const auto host = HostId(db, label);
    if (!host) return steps;
    if (source == THistory::TSource::Cycles) {
        TSqliteStatement select(db,
                                "SELECT t, verdict, sent, received, rtt_min, rtt_median, rtt_avg, rtt_max, rtts"
                                " FROM cycle WHERE host = ?1 AND t >= ?2 ORDER BY t");
        select.Bind(1, *host).Bind(2, from);
        while (select.Step()) {
            THistoryStep step;
            step.Time = select.Real(0);
            const auto verdict = static_cast<TVerdict>(select.Int(1));
            // A cut-off turn gives no step. The roll-up branch likewise leaves cut-off turns out
            // of Turns, though their packets are in its sums.
            if (verdict == TVerdict::CutOff) continue;
            step.Turns = 1;
            step.Up = verdict == TVerdict::Answered || verdict == TVerdict::Degraded;
            step.Sent = static_cast<std::uint32_t>(select.Int(2));
            step.Received = static_cast<std::uint32_t>(select.Int(3));
            // The four figures are written together or all as NULL, so testing the first is
            // enough.
            if (!select.IsNull(4)) {
                step.RoundTrip = {true, select.Real(4), select.Real(5), select.Real(6), select.Real(7)};
                step.RoundTripsMs = ParseRoundTrips(select.Text(8));
            }
            steps.push_back(std::move(step));
        }
        return steps;
    }
    TSqliteStatement select(db,
                            "SELECT t, sent, received, rtt_min, rtt_max, median_sum, median_count,"
                            " answered + degraded, answered + degraded + silent"
                            " FROM rollup WHERE period = ?1 AND host = ?2 AND t >= ?3 ORDER BY t");
    // The limit is compared with the period's start: with hourly rows and from = 5400, the row at
    // 3600 is left out and the first one given is 7200.
    select.Bind(1, std::int64_t{source == THistory::TSource::Hourly ? 3600 : 86400}).Bind(2, *host).Bind(3, from);
    while (select.Step()) {
        THistoryStep step;
        step.Time = select.Real(0);
        step.Sent = static_cast<std::uint32_t>(select.Int(1));
        step.Received = static_cast<std::uint32_t>(select.Int(2));
        step.Up = static_cast<std::uint32_t>(select.Int(7));
        step.Turns = static_cast<std::uint32_t>(select.Int(8));
        // The roll-up keeps no single round trips, so the mean of the turns' medians stands for
        // both median and average: medians of 10 and 20 ms are kept as sum 30 and count 2, and
        // give 15. The count also guards the division.
        if (select.Int(6) > 0 && !select.IsNull(3)) {
            const double median = select.Real(5) / static_cast<double>(select.Int(6));
            step.RoundTrip = {true, select.Real(3), median, median, select.Real(4)};
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<TOutage> ReadOutages(TSqliteDb& db, std::string_view label, double from) {
    std::vector<TOutage> outages;
    const auto host = HostId(db, label);
    if (!host) return outages;
    // The end decides, so an outage that began before the limit but reached past it is kept. One
    // still going on has a NULL end, handed over as 0.
    TSqliteStatement select(db,
                            "SELECT start, end FROM outage WHERE host = ?1 AND (end IS NULL OR end >= ?2)"
                            " ORDER BY start DESC");
    select.Bind(1, *host).Bind(2, from);
    while (select.Step()) outages.push_back({select.Real(0), select.IsNull(1) ? 0.0 : select.Real(1)});
    return outages;
}

std::vector<TOutage> ReadMaintenance(TSqliteDb& db, std::string_view label, double from) {
    std::vector<TOutage> windows;
    const auto host = HostId(db, label);
    if (!host) return windows;
    TSqliteStatement select(db, "SELECT start, end FROM maintenance WHERE host = ?1 AND end >= ?2 ORDER BY start");
    select.Bind(1, *host).Bind(2, from);
    while (select.Step()) windows.push_back({select.Real(0), select.Real(1)});
    return windows;
}

THostUptime ReadUptime(TSqliteDb& db, std::string_view label, double now) {
    THostUptime uptime;
    const auto host = HostId(db, label);
    if (!host) return uptime;
    // The verdict numbers are written into the SQL and stored in the file, so TVerdict's values
    // cannot be renumbered without changing both.
    TSqliteStatement day(db,
                         "SELECT sum(verdict IN (0, 2) AND NOT maintenance),"
                         " sum(verdict IN (0, 1, 2) AND NOT maintenance), sum(verdict = 2 AND NOT maintenance)"
                         " FROM cycle WHERE host = ?1 AND t >= ?2");
    day.Bind(1, *host).Bind(2, now - 86400.0);
    // A sum without GROUP BY gives a row even when no turn matches, so the judged count is tested
    // too. At zero the fields keep their defaults.
    if (day.Step() && day.Int(1) > 0) {
        uptime.Day = static_cast<double>(day.Int(0)) / static_cast<double>(day.Int(1));
        uptime.DegradedDay = static_cast<double>(day.Int(2)) / static_cast<double>(day.Int(1));
    }
    TSqliteStatement longer(db,
                            "SELECT sum(answered + degraded - maintenance_up) FILTER (WHERE t >= ?3),"
                            " sum(answered + degraded + silent - maintenance_judged) FILTER (WHERE t >= ?3),"
                            " sum(answered + degraded - maintenance_up),"
                            " sum(answered + degraded + silent - maintenance_judged),"
                            " sum(degraded - maintenance_degraded) FILTER (WHERE t >= ?3),"
                            " sum(degraded - maintenance_degraded)"
                            " FROM rollup WHERE period = 3600 AND host = ?1 AND t >= ?2");
    // Both limits are rounded down to a full hour, since a roll-up row carries its hour's start.
    // With now = 1000000 the week's limit is 395200, rounded to 392400; unrounded, the row of that
    // hour would be lost.
    longer.Bind(1, *host)
        .Bind(2, static_cast<double>(static_cast<std::int64_t>((now - 30 * 86400.0) / 3600) * 3600))
        .Bind(3, static_cast<double>(static_cast<std::int64_t>((now - 7 * 86400.0) / 3600) * 3600));
    if (longer.Step()) {
        if (longer.Int(1) > 0) {
            uptime.Week = static_cast<double>(longer.Int(0)) / static_cast<double>(longer.Int(1));
            uptime.DegradedWeek = static_cast<double>(longer.Int(4)) / static_cast<double>(longer.Int(1));
        }
        if (longer.Int(3) > 0) {
            uptime.Month = static_cast<double>(longer.Int(2)) / static_cast<double>(longer.Int(3));
            uptime.DegradedMonth = static_cast<double>(longer.Int(5)) / static_cast<double>(longer.Int(3));
        }
    }
    return uptime;
}

}  // namespace history
