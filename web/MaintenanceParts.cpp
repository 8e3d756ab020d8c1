// SPDX-License-Identifier: MIT
// [Maintenance] on the pages and in the JSON: beside a host's verdict, the
// state "maintenance" and when its window ends. Without the section the
// pages are as they always were.
#include "web/Escape.h"
#include "web/Pages.h"

namespace web {

namespace {

const metrics::THostMetrics* InMaintenance(const metrics::TMetricsState& metrics, std::size_t host) {
    if (!metrics.MaintenanceShown || host >= metrics.Hosts.size() || !metrics.Hosts[host].Maintenance) return nullptr;
    return &metrics.Hosts[host];
}

}  // namespace

void AppendMaintenanceState(std::string& out, const metrics::TMetricsState& metrics, std::size_t host, bool compact) {
    const metrics::THostMetrics* maintained = InMaintenance(metrics, host);
    if (!maintained) return;
    const std::string end = LocalText(maintained->MaintenanceEnd);
    if (!compact) {
        out += " <span class=\"maintenance\">maintenance until ";
        AppendHtml(out, end);
        out += "</span>";
        return;
    }
    // Under the state, to the minute, so that the list's row keeps its
    // width; the whole moment with its zone in the title.
    out += " <small class=\"maintenance\" title=\"";
    AppendHtml(out, end);
    out += "\">maintenance until ";
    AppendHtml(out, end.substr(0, 16));
    out += "</small>";
}

void AppendMaintenanceUptimeNote(std::string& out, const metrics::TMetricsState& metrics) {
    if (!metrics.MaintenanceShown) return;
    out += "<p id=\"maintenance-uptime\">Uptime leaves out the cycles a host spent in a maintenance window.</p>\n";
}

void AppendMaintenanceHistory(std::string& out, const std::vector<history::TOutage>& windows) {
    if (windows.empty()) return;
    out += "<h2>Maintenance windows, last 90 days</h2>\n<table id=\"maintenance\"><thead><tr><th>Start</th>"
           "<th>End</th></tr></thead><tbody>";
    for (const history::TOutage& window : windows) {
        out += "<tr><td>";
        AppendHtml(out, LocalText(window.Start));
        out += "</td><td>";
        AppendHtml(out, LocalText(window.End));
        out += "</td></tr>";
    }
    out += "</tbody></table>\n";
}

void AppendMaintenanceJson(std::string& out, const metrics::TMetricsState& metrics, std::size_t host) {
    if (!metrics.MaintenanceShown) return;
    out += ",\"maintenance\":";
    const metrics::THostMetrics* maintained = InMaintenance(metrics, host);
    if (!maintained) {
        out += "null";
        return;
    }
    out += "{\"until\":";
    AppendNumber(out, maintained->MaintenanceEnd, 0);
    out += "}";
}

}  // namespace web
