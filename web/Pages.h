// SPDX-License-Identifier: MIT
#pragma once
// The pages and documents the server answers with, rendered from a
// snapshot (and, for one host, from the history).
#include "history/History.h"
#include "web/StatusSnapshot.h"

#include <optional>
#include <string>
#include <string_view>

namespace web {

constexpr std::size_t HostsPerPage = 500;

// Which hosts `/` lists: all, or only those with a problem (`/problems`),
// narrowed by a search of labels and addresses (`?q=`, any case).
struct TIndexView {
    bool ProblemsOnly = false;
    std::string_view Search;
};
// `/`: the summary and one page of hosts (page counts from 1).
std::string IndexPage(const TStatusSnapshot& snapshot, const std::vector<history::THostUptime>* uptimes, std::size_t page,
                      const TIndexView& view = {});
// `/host/<label>`; nothing for an unknown label.
std::optional<std::string> HostPage(const TStatusSnapshot& snapshot, std::string_view label,
                                    const history::THistory* history, double now);
// `/api/v1/hosts` and `/api/v1/hosts/<label>`.
std::string HostsJson(const TStatusSnapshot& snapshot, const std::vector<history::THostUptime>* uptimes);
std::optional<std::string> HostJson(const TStatusSnapshot& snapshot, std::string_view label,
                                    const history::THistory* history, double now);

// Parts the pages share.
// refreshSeconds: above 0, the page reloads itself that often.
void AppendPageHead(std::string& out, std::string_view title, int refreshSeconds = 0);
void AppendPageEnd(std::string& out);
// The last turns as a bar of coloured marks, oldest on the left.
void AppendRecentBar(std::string& out, std::string_view recent);
void AppendPercent(std::string& out, double fraction);
// An uptime figure, with the share of degraded turns apart when there is one.
void AppendUptime(std::string& out, double up, double degraded);
const char* StateClass(history::TVerdict state);
// Whether a host belongs among the problems (sorted first, `/problems`).
bool IsProblem(const TStatusHost& host);
// The state as the pages name it: the verdict, or "flapping".
const char* ShownState(const TStatusHost& host);
const char* ShownClass(const TStatusHost& host);
// The host labelled label, found without regard to case as the settings
// find it; nothing when there is none.
std::optional<std::size_t> FindHost(const TStatusSnapshot& snapshot, std::string_view label);
// [Maintenance]: " maintenance until <end>" beside the host's verdict, and
// its "maintenance" member in the JSON (null outside a window); nothing
// without the section.
// compact: under the state, for the host list's narrow column.
void AppendMaintenanceState(std::string& out, const metrics::TMetricsState& metrics, std::size_t host, bool compact = false);
void AppendMaintenanceJson(std::string& out, const metrics::TMetricsState& metrics, std::size_t host);
void AppendMaintenanceUptimeNote(std::string& out, const metrics::TMetricsState& metrics);
// The host's maintenance windows the history keeps; nothing when it keeps none.
void AppendMaintenanceHistory(std::string& out, const std::vector<history::TOutage>& windows);

// A SmokePing-style graph of the steps between from and to: the spread of
// each step's echoes as smoke, the median as a line coloured by the loss.
void AppendSmokeGraph(std::string& out, std::string_view title, const std::vector<history::THistoryStep>& steps, double from,
                      double to);

}  // namespace web
