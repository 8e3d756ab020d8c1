// SPDX-License-Identifier: MIT
// `/`: what is down now and since when, every host on pages of
// HostsPerPage, the silent and degraded ones first.
#include "web/Escape.h"
#include "web/Loss.h"
#include "web/Pages.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

// How often the lists reload themselves: a person watching the page sees
// each cycle's news without a script.
constexpr int RefreshSeconds = 60;

// Builds the list of hosts for one view, which is a page number, a search text and a problems-only
// switch. IndexPage takes the snapshot's order, filters it through Shown unless the view is the
// plain one, and cuts out the rows of the wanted page. Links, form and pager are made from the
// same view, so moving between pages keeps the filter. The summary counts come from the whole
// snapshot, whatever is filtered. The cast to unsigned char in this comparison keeps bytes above
// 127 from reaching tolower as negative values.
bool ContainsNoCase(std::string_view text, std::string_view part) {
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Both filters must pass: on the problems view a host that matches the search is still left out if
// it is no problem. An empty search lets each host through.
bool Shown(const TStatusHost& host, const TIndexView& view) {
    if (view.ProblemsOnly && !IsProblem(host)) return false;
    return view.Search.empty() || ContainsNoCase(host.Label, view.Search) || ContainsNoCase(host.Address, view.Search);
}

// The path and search of the view, for links that keep them.
std::string ViewLink(const TIndexView& view, std::size_t page) {
    // Page 1 is left out of the link, so the first parameter may be page or q and the separator
    // has to follow. Problems, page 2, search "a b" gives "/problems?page=2&q=a%20b".
    std::string link = view.ProblemsOnly ? "/problems" : "/";
    char separator = '?';
    if (page > 1) {
        link += "?page=" + std::to_string(page);
        separator = '&';
    }
    if (!view.Search.empty()) {
        link += separator;
        link += "q=";
        link += PercentEncode(view.Search);
    }
    return link;
}

void AppendViews(std::string& out, const TIndexView& view) {
    out += "<nav id=\"views\">";
    // With a search active "All hosts" stays a link even on "/", as the way to drop the search.
    out += view.ProblemsOnly || !view.Search.empty() ? "<a href=\"/\">All hosts</a>" : "<strong>All hosts</strong>";
    out += view.ProblemsOnly ? " <strong>Problems only</strong>" : " <a href=\"/problems\">Problems only</a>";
    out += " <form method=\"get\" action=\"";
    // The form goes to the path of the present view and sends only q, so a new search keeps the
    // problems filter and starts on page 1.
    out += view.ProblemsOnly ? "/problems" : "/";
    out += "\"><input type=\"search\" name=\"q\" placeholder=\"label or address\" value=\"";
    AppendHtml(out, view.Search);
    out += "\"> <button type=\"submit\">Search</button></form></nav>\n";
}

void AppendSummary(std::string& out, const TStatusSnapshot& snapshot) {
    out += "<p class=\"summary\" id=\"summary\"><span id=\"hosts\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Hosts.size()));
    out += "</span> hosts, <span id=\"silent\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Silent));
    out += "</span> silent, <span id=\"degraded\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Degraded));
    out += "</span> degraded, <span id=\"cutoff\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.CutOff));
    out += "</span> cut off, <span id=\"flapping\">";
    AppendInteger(out, static_cast<std::int64_t>(snapshot.Flapping));
    out += "</span> flapping. ";
    if (snapshot.Cycles == 0) {
        out += "No cycle has ended yet.";
        // Before the first cycle a host can have a last turn only from the history; one such host
        // is enough for the note.
        if (std::any_of(snapshot.Hosts.begin(), snapshot.Hosts.end(), [](const TStatusHost& h) { return h.LastTurn > 0; })) {
            out += " <span id=\"last-known\">States are the last known from the history, each with its time.</span>";
        }
    } else {
        out += "Last cycle ended ";
        AppendHtml(out, LocalText(snapshot.LastCycleEnd));
        out += " and took ";
        AppendNumber(out, snapshot.LastCycleSeconds, 2);
        out += " s.";
    }
    out += "</p>\n";
}

void AppendPager(std::string& out, std::size_t page, std::size_t pages, const TIndexView& view) {
    if (pages <= 1) return;
    out += "<nav>Page ";
    for (std::size_t p = 1; p <= pages; ++p) {
        if (p == page) {
            out += "<strong>";
            AppendInteger(out, static_cast<std::int64_t>(p));
            out += "</strong> ";
        } else {
            out += "<a href=\"";
            // The link is escaped once more as an attribute value, since it can hold an "&"
            // between page and q.
            AppendHtml(out, ViewLink(view, p));
            out += "\">";
            AppendInteger(out, static_cast<std::int64_t>(p));
            out += "</a> ";
        }
    }
    out += "</nav>\n";
}

}  // namespace

// uptimes may be null or shorter than the list of hosts. page counts from 1, and a number out of
// range is brought to the nearest page that exists.
std::string IndexPage(const TStatusSnapshot& snapshot, const std::vector<history::THostUptime>* uptimes, std::size_t page,
                      const TIndexView& view) {
    std::string out;
    // A guess at the final size, about 700 bytes a row, to save reallocations; a longer page still
    // grows as needed.
    out.reserve(4096 + std::min(snapshot.Hosts.size(), HostsPerPage) * 700);
    AppendPageHead(out, view.ProblemsOnly ? "Problems - Korvane" : "Korvane", RefreshSeconds);
    out += "<h1>Korvane</h1>\n";
    AppendSummary(out, snapshot);
    AppendViews(out, view);
    std::vector<std::size_t> shown;
    const bool all = !view.ProblemsOnly && view.Search.empty();
    if (!all) {
        // Walks Order, not Hosts, so the filtered list keeps the same sequence. The entries are
        // indexes into snapshot.Hosts.
        for (const std::size_t index : snapshot.Order) {
            if (Shown(snapshot.Hosts[index], view)) shown.push_back(index);
        }
    }
    // A reference to one of two vectors, so the plain view copies no indexes.
    const std::vector<std::size_t>& order = all ? snapshot.Order : shown;
    // Rounds up: with 100 hosts to a page, 101 hosts give (101 + 99) / 100 = 2. An empty list
    // still has one page, which keeps the clamp below valid.
    const std::size_t pages = std::max<std::size_t>(1, (order.size() + HostsPerPage - 1) / HostsPerPage);
    page = std::clamp<std::size_t>(page, 1, pages);
    AppendPager(out, page, pages, view);
    // The zone once, in the head of the column, so that the row fits the width of a laptop.
    const std::string now = LocalText(snapshot.LastCycleEnd > 0 ? snapshot.LastCycleEnd : 1);
    out += "<table id=\"hosts-table\"><thead><tr><th>Host</th><th>Address</th><th>State</th><th>Since (";
    // Takes what follows the last blank: "2026-12-16 20:37:07 CET" gives "CET". Before a cycle has
    // ended the moment 1 stands in, because LocalText is empty for 0.
    AppendHtml(out, now.substr(now.rfind(' ') + 1));
    out += ")</th>"
           "<th>Round trip</th><th>Loss</th><th>Last 100 cycles</th><th>24 h</th><th>7 d</th><th>30 d</th>"
           "</tr></thead><tbody>\n";
    const std::size_t first = (page - 1) * HostsPerPage;
    // The last page may be partly filled. With an empty list first and last are both 0 and no row
    // is written.
    const std::size_t last = std::min(first + HostsPerPage, order.size());
    for (std::size_t n = first; n < last; ++n) {
        // n is the place in the list shown, index the place in the snapshot. Metrics and uptimes
        // go by index; using n would give a row another host's figures.
        const std::size_t index = order[n];
        const TStatusHost& host = snapshot.Hosts[index];
        out += "<tr class=\"";
        out += ShownClass(host);
        out += "\"><td><a href=\"/host/";
        // Encoded twice for two places: first as a path segment, then as an attribute value.
        AppendHtml(out, PercentEncode(host.Label));
        out += "\">";
        AppendHtml(out, host.Label);
        out += "</a></td><td>";
        AppendHtml(out, host.Address);
        out += "</td><td class=\"state\">";
        out += ShownState(host);
        AppendMaintenanceState(out, snapshot.Metrics, index, true);
        if (snapshot.Cycles == 0 && host.LastTurn > 0) {
            // Under the state, short, so that the row keeps its width; the
            // whole moment in the title.
            const std::string known = LocalText(host.LastTurn);
            out += " <small class=\"last-known\" title=\"";
            AppendHtml(out, known);
            out += "\">as of ";
            // The date and its blank take 11 characters, the time the next 8: "20:37:07". LastTurn
            // above 0 means the text is not empty, for which substr(11) would throw.
            AppendHtml(out, known.substr(11, 8));
            out += "</small>";
        }
        out += "</td><td>";
        AppendHtml(out, LocalText(host.Since, false));
        out += "</td><td class=\"num\">";
        if (host.RoundTrip.Any) {
            AppendNumber(out, host.RoundTrip.Median, 1);
            out += " ms";
        }
        out += "</td><td class=\"num\">";
        // With nothing sent there is no loss to tell, so the cell stays empty and does not claim 0
        // %.
        if (host.Sent > 0) AppendPercent(out, LossFraction(host.Sent, host.Received));
        out += "</td><td>";
        AppendRecentBar(out, host.Recent);
        out += "</td>";
        const history::THostUptime uptime = uptimes && index < uptimes->size() ? (*uptimes)[index] : history::THostUptime{};
        const std::pair<double, double> figures[] = {
            {uptime.Day, uptime.DegradedDay}, {uptime.Week, uptime.DegradedWeek}, {uptime.Month, uptime.DegradedMonth}};
        for (const auto& [up, degraded] : figures) {
            out += "<td class=\"num\">";
            AppendUptime(out, up, degraded);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody></table>\n";
    // Only a filtered view gets this line; a plain list without hosts is no failed search.
    if (order.empty() && !all) out += "<p id=\"none-shown\">No host matches.</p>\n";
    AppendPager(out, page, pages, view);
    if (!snapshot.HistoryKept) out += "<p>No history is kept (HistoryFile), so no uptime is shown.</p>\n";
    if (snapshot.HistoryKept) AppendMaintenanceUptimeNote(out, snapshot.Metrics);
    AppendPageEnd(out);
    return out;
}

}  // namespace web
