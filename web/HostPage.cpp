// SPDX-License-Identifier: MIT
// `/host/<label>`: how the host has been doing: the smoke graphs over four
// ranges, its uptime and its outages of the last 90 days.
#include "web/Escape.h"
#include "web/Loss.h"
#include "web/Pages.h"
#include "web/StatusBoard.h"

#include <tuple>

namespace web {

namespace {

// Builds one host's page as a single HTML string, appended to from top to bottom. The host is
// found in the snapshot by its label, and its index there also picks out its maintenance state in
// the metrics. Current facts come from the snapshot, while uptime, graphs, outages and maintenance
// windows are asked of the history by label. Without an enabled history the page ends after the
// table and a note.
struct TRange {
    const char* Title;
    double Seconds;
    history::THistory::TSource Source;
};

// The longer the range, the coarser the source: single cycles up to 30 hours, hourly values for 10
// days, daily ones for 360. Title, length and source belong together, and the page draws one graph
// for each row in this order.
constexpr TRange Ranges[] = {
    {"Last 3 hours", 3 * 3600.0, history::THistory::TSource::Cycles},
    {"Last 30 hours", 30 * 3600.0, history::THistory::TSource::Cycles},
    {"Last 10 days", 10 * 86400.0, history::THistory::TSource::Hourly},
    {"Last 360 days", 360 * 86400.0, history::THistory::TSource::Daily},
};

}  // namespace

// Gives nullopt for a label the snapshot does not have. history may be null; now is in Unix
// seconds and is the right edge of the graphs and the end of outages still going on.
std::optional<std::string> HostPage(const TStatusSnapshot& snapshot, std::string_view label,
                                    const history::THistory* history, double now) {
    const std::optional<std::size_t> found = FindHost(snapshot, label);
    if (!found) return std::nullopt;
    const TStatusHost& host = snapshot.Hosts[*found];
    std::string out;
    AppendPageHead(out, host.Label + " - Korvane");
    out += "<p><a href=\"/\">All hosts</a></p><h1 id=\"label\">";
    // Labels and addresses are plain text and go through AppendHtml; what is appended with += here
    // is markup or fixed words.
    AppendHtml(out, host.Label);
    out += "</h1>\n<table><tbody class=\"";
    out += StateClass(host.State);
    out += "\"><tr><th>Address</th><td id=\"address\">";
    AppendHtml(out, host.Address);
    out += "</td></tr><tr class=\"";
    out += StateClass(host.State);
    out += "\"><th>State</th><td class=\"state\" id=\"state\">";
    out += ShownState(host);
    AppendMaintenanceState(out, snapshot.Metrics, *found);
    if (host.Flapping) {
        out += " <small>(";
        AppendNumber(out, host.StateChange, 1);
        out += " % state change over the last turns; flapping from ";
        AppendNumber(out, TStatusBoard::FlapHigh, 0);
        out += " %, until below ";
        AppendNumber(out, TStatusBoard::FlapLow, 0);
        out += " %)</small>";
    }
    out += "</td></tr><tr><th>Since</th><td>";
    AppendHtml(out, LocalText(host.Since));
    out += "</td></tr><tr><th>Last round trip</th><td>";
    // Without a measured round trip the cell stays empty, so that no zeros pass for measurements.
    if (host.RoundTrip.Any) {
        AppendNumber(out, host.RoundTrip.Median, 1);
        out += " ms (min ";
        AppendNumber(out, host.RoundTrip.Min, 1);
        out += ", max ";
        AppendNumber(out, host.RoundTrip.Max, 1);
        out += ")";
    }
    out += "</td></tr>";
    if (host.Sent > 1) {
        // PingCount: what the last cycle measured and the limits that judged it.
        out += "<tr><th>Last cycle</th><td id=\"last-cycle\">";
        AppendInteger(out, host.Sent);
        out += " sent, ";
        AppendInteger(out, host.Received);
        out += " received, ";
        AppendPercent(out, LossFraction(host.Sent, host.Received));
        out += " lost";
        if (host.RoundTrip.Any) {
            out += ", average ";
            AppendNumber(out, host.RoundTrip.Average, 3);
            out += " ms";
        }
        out += "</td></tr><tr><th>Degraded from</th><td id=\"limits\">";
        // A negative limit means that none is set, while 0 is a limit like any other. The row
        // names the settings if both are missing, and otherwise the one or two that apply, joined
        // by "or".
        if (host.LimitRttMs < 0 && host.LimitLossPercent < 0) {
            out += "no limits (DegradedRtt, DegradedLoss, [Thresholds])";
        } else {
            if (host.LimitRttMs >= 0) {
                out += "average round trip ";
                AppendNumber(out, host.LimitRttMs, 3);
                out += " ms";
            }
            if (host.LimitRttMs >= 0 && host.LimitLossPercent >= 0) out += " or ";
            if (host.LimitLossPercent >= 0) {
                out += "loss ";
                AppendNumber(out, host.LimitLossPercent, 1);
                out += " %";
            }
            // Rests on the host's present state, not on a new comparison of the figures with the
            // limits.
            out += host.State == history::TVerdict::Degraded ? ": reached in the last cycle" : "";
        }
        out += "</td></tr>";
    }
    out += "<tr><th>Last 100 cycles</th><td>";
    AppendRecentBar(out, host.Recent);
    out += "</td></tr>";
    // Both conditions are needed: the pointer may be null, and a history that exists may be
    // disabled. Each later use of history on this page depends on kept.
    const bool kept = history && history->Enabled();
    if (kept) {
        const history::THostUptime uptime = history->Uptime(host.Label, now);
        // Each row pairs the uptime with the degraded share of the same period, so the two must
        // stay in step.
        const std::tuple<const char*, double, double> figures[] = {{"24 h", uptime.Day, uptime.DegradedDay},
                                                                   {"7 d", uptime.Week, uptime.DegradedWeek},
                                                                   {"30 d", uptime.Month, uptime.DegradedMonth}};
        for (const auto& [name, value, degraded] : figures) {
            out += "<tr><th>Uptime ";
            out += name;
            out += "</th><td class=\"uptime\">";
            AppendUptime(out, value, degraded);
            out += "</td></tr>";
        }
    }
    out += "</tbody></table>\n";
    if (kept) AppendMaintenanceUptimeNote(out, snapshot.Metrics);
    // The table is already closed at this point, so the early return still gives a complete page.
    if (!kept) {
        out += "<p>No history is kept (HistoryFile): no graphs, uptime or outages.</p>\n";
        AppendPageEnd(out);
        return out;
    }
    out += "<h2>Round trip</h2>\n";
    for (const TRange& range : Ranges) {
        // Steps and the graph get the same start, now less the range: for "Last 3 hours" that is
        // now - 10800. Different starts would set the data off against the axis.
        AppendSmokeGraph(out, range.Title, history->Steps(host.Label, range.Source, now - range.Seconds),
                         now - range.Seconds, now);
    }
    out += "<h2>Outages, last 90 days</h2>\n";
    // 90 * 86400 is 7776000 seconds; the maintenance windows below are asked for from the same
    // moment.
    const std::vector<history::TOutage> outages = history->Outages(host.Label, now - 90 * 86400.0);
    if (outages.empty()) {
        out += "<p id=\"no-outages\">None.</p>\n";
    } else {
        out += "<table id=\"outages\"><thead><tr><th>Start</th><th>End</th><th>Duration</th></tr></thead><tbody>";
        for (const history::TOutage& outage : outages) {
            out += "<tr><td>";
            AppendHtml(out, LocalText(outage.Start));
            out += "</td><td>";
            // An End of 0 marks an outage that has not ended.
            if (outage.End > 0) {
                AppendHtml(out, LocalText(outage.End));
            } else {
                out += "going on";
            }
            out += "</td><td>";
            // An open outage is measured up to now: begun at now - 125, it shows 125 seconds, and
            // more each time the page is built.
            AppendHtml(out, DurationText((outage.End > 0 ? outage.End : now) - outage.Start));
            out += "</td></tr>";
        }
        out += "</tbody></table>\n";
    }
    AppendMaintenanceHistory(out, history->MaintenanceWindows(host.Label, now - 90 * 86400.0));
    AppendPageEnd(out);
    return out;
}

}  // namespace web
