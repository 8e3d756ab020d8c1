// SPDX-License-Identifier: MIT
// `/host/<label>`: how the host has been doing: the smoke graphs over four
// ranges, its uptime and its outages of the last 90 days.
#include "web/Escape.h"
#include "web/Pages.h"

namespace {

struct TRange {
    const char* Title;
    double Seconds;
    THistory::TSource Source;
};

constexpr TRange Ranges[] = {
    {"Last 3 hours", 3 * 3600.0, THistory::TSource::Cycles},
    {"Last 30 hours", 30 * 3600.0, THistory::TSource::Cycles},
    {"Last 10 days", 10 * 86400.0, THistory::TSource::Hourly},
    {"Last 360 days", 360 * 86400.0, THistory::TSource::Daily},
};

}  // namespace

std::optional<std::string> HostPage(const TStatusSnapshot& snapshot, std::string_view label,
                                    const THistory* history, double now) {
    const auto found = snapshot.ByLabel.find(label);
    if (found == snapshot.ByLabel.end()) return std::nullopt;
    const TStatusHost& host = snapshot.Hosts[found->second];
    std::string out;
    AppendPageHead(out, host.Label + " - Korvane");
    out += "<p><a href=\"/\">All hosts</a></p><h1 id=\"label\">";
    AppendHtml(out, host.Label);
    out += "</h1>\n<table><tbody class=\"";
    out += StateClass(host.State);
    out += "\"><tr><th>Address</th><td id=\"address\">";
    AppendHtml(out, host.Address);
    out += "</td></tr><tr class=\"";
    out += StateClass(host.State);
    out += "\"><th>State</th><td class=\"state\" id=\"state\">";
    out += VerdictName(host.State);
    AppendMaintenanceState(out, snapshot.Metrics, found->second);
    out += "</td></tr><tr><th>Since</th><td>";
    AppendHtml(out, UtcText(host.Since));
    out += "</td></tr><tr><th>Last round trip</th><td>";
    if (host.RoundTrip.Any) {
        AppendNumber(out, host.RoundTrip.Median, 1);
        out += " ms (min ";
        AppendNumber(out, host.RoundTrip.Min, 1);
        out += ", max ";
        AppendNumber(out, host.RoundTrip.Max, 1);
        out += ")";
    }
    out += "</td></tr><tr><th>Last 100 cycles</th><td>";
    AppendRecentBar(out, host.Recent);
    out += "</td></tr>";
    const bool kept = history && history->Enabled();
    if (kept) {
        const THostUptime uptime = history->Uptime(host.Label, now);
        const std::pair<const char*, double> figures[] = {
            {"24 h", uptime.Day}, {"7 d", uptime.Week}, {"30 d", uptime.Month}};
        for (const auto& [name, value] : figures) {
            out += "<tr><th>Uptime ";
            out += name;
            out += "</th><td class=\"uptime\">";
            AppendPercent(out, value);
            out += "</td></tr>";
        }
    }
    out += "</tbody></table>\n";
    if (kept) AppendMaintenanceUptimeNote(out, snapshot.Metrics);
    if (!kept) {
        out += "<p>No history is kept (HistoryFile): no graphs, uptime or outages.</p>\n";
        AppendPageEnd(out);
        return out;
    }
    out += "<h2>Round trip</h2>\n";
    for (const TRange& range : Ranges) {
        AppendSmokeGraph(out, range.Title, history->Steps(host.Label, range.Source, now - range.Seconds),
                         now - range.Seconds, now);
    }
    out += "<h2>Outages, last 90 days</h2>\n";
    const std::vector<TOutage> outages = history->Outages(host.Label, now - 90 * 86400.0);
    if (outages.empty()) {
        out += "<p id=\"no-outages\">None.</p>\n";
    } else {
        out += "<table id=\"outages\"><thead><tr><th>Start</th><th>End</th><th>Duration</th></tr></thead><tbody>";
        for (const TOutage& outage : outages) {
            out += "<tr><td>";
            AppendHtml(out, UtcText(outage.Start));
            out += "</td><td>";
            if (outage.End > 0) {
                AppendHtml(out, UtcText(outage.End));
            } else {
                out += "going on";
            }
            out += "</td><td>";
            AppendHtml(out, DurationText((outage.End > 0 ? outage.End : now) - outage.Start));
            out += "</td></tr>";
        }
        out += "</tbody></table>\n";
    }
    AppendMaintenanceHistory(out, history->MaintenanceWindows(host.Label, now - 90 * 86400.0));
    AppendPageEnd(out);
    return out;
}
