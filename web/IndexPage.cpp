// SPDX-License-Identifier: MIT
// `/`: what is down now and since when, every host on pages of
// HostsPerPage, the silent and degraded ones first.
#include "web/Escape.h"
#include "web/Pages.h"

#include <algorithm>

namespace {

void AppendSummary(std::string& out, const TStatusSnapshot& snapshot) {
    out += "<p class=\"summary\" id=\"summary\"><span id=\"hosts\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Hosts.size()));
    out += "</span> hosts, <span id=\"silent\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Silent));
    out += "</span> silent, <span id=\"degraded\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Degraded));
    out += "</span> degraded, <span id=\"cutoff\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.CutOff));
    out += "</span> cut off. ";
    if (snapshot.Cycles == 0) {
        out += "No cycle has ended yet.";
    } else {
        out += "Last cycle ended ";
        AppendHtml(out, UtcText(snapshot.LastCycleEnd));
        out += " and took ";
        AppendNumber(out, snapshot.LastCycleSeconds, 2);
        out += " s.";
    }
    out += "</p>\n";
}

void AppendPager(std::string& out, std::size_t page, std::size_t pages) {
    if (pages <= 1) return;
    out += "<nav>Page ";
    for (std::size_t p = 1; p <= pages; ++p) {
        if (p == page) {
            out += "<strong>";
            AppendInteger(out, static_cast<std::int64_t>(p));
            out += "</strong> ";
        } else {
            out += "<a href=\"/?page=";
            AppendInteger(out, static_cast<std::int64_t>(p));
            out += "\">";
            AppendInteger(out, static_cast<std::int64_t>(p));
            out += "</a> ";
        }
    }
    out += "</nav>\n";
}

}  // namespace

std::string IndexPage(const TStatusSnapshot& snapshot, const std::vector<THostUptime>* uptimes, std::size_t page) {
    std::string out;
    out.reserve(4096 + std::min(snapshot.Hosts.size(), HostsPerPage) * 700);
    AppendPageHead(out, "Korvane");
    out += "<h1>Korvane</h1>\n";
    AppendSummary(out, snapshot);
    const std::size_t pages = std::max<std::size_t>(1, (snapshot.Order.size() + HostsPerPage - 1) / HostsPerPage);
    page = std::clamp<std::size_t>(page, 1, pages);
    AppendPager(out, page, pages);
    out += "<table id=\"hosts-table\"><thead><tr><th>Host</th><th>Address</th><th>State</th><th>Since</th>"
           "<th>Round trip</th><th>Loss</th><th>Last 100 cycles</th><th>24 h</th><th>7 d</th><th>30 d</th>"
           "</tr></thead><tbody>\n";
    const std::size_t first = (page - 1) * HostsPerPage;
    const std::size_t last = std::min(first + HostsPerPage, snapshot.Order.size());
    for (std::size_t n = first; n < last; ++n) {
        const std::size_t index = snapshot.Order[n];
        const TStatusHost& host = snapshot.Hosts[index];
        out += "<tr class=\"";
        out += StateClass(host.State);
        out += "\"><td><a href=\"/host/";
        AppendHtml(out, PercentEncode(host.Label));
        out += "\">";
        AppendHtml(out, host.Label);
        out += "</a></td><td>";
        AppendHtml(out, host.Address);
        out += "</td><td class=\"state\">";
        out += VerdictName(host.State);
        AppendMaintenanceState(out, snapshot.Metrics, index);
        out += "</td><td>";
        AppendHtml(out, UtcText(host.Since));
        out += "</td><td class=\"num\">";
        if (host.RoundTrip.Any) {
            AppendNumber(out, host.RoundTrip.Median, 1);
            out += " ms";
        }
        out += "</td><td class=\"num\">";
        if (host.Sent > 0) AppendPercent(out, 1.0 - static_cast<double>(host.Received) / host.Sent);
        out += "</td><td>";
        AppendRecentBar(out, host.Recent);
        out += "</td>";
        const THostUptime uptime = uptimes && index < uptimes->size() ? (*uptimes)[index] : THostUptime{};
        for (const double figure : {uptime.Day, uptime.Week, uptime.Month}) {
            out += "<td class=\"num\">";
            AppendPercent(out, figure);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody></table>\n";
    AppendPager(out, page, pages);
    if (!snapshot.HistoryKept) out += "<p>No history is kept (HistoryFile), so no uptime is shown.</p>\n";
    if (snapshot.HistoryKept) AppendMaintenanceUptimeNote(out, snapshot.Metrics);
    AppendPageEnd(out);
    return out;
}
