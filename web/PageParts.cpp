// SPDX-License-Identifier: MIT
#include "web/Escape.h"
#include "web/Pages.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

// Appends the HTML pieces that pages are built from to a caller's string: the opening and closing
// of a page, the bar of recent turns, percentages and uptimes. Beside them stand the rules that
// turn a host's verdict and flapping flag into a word, a class name and a place among the
// problems, and the lookup of a host by label. Nothing is kept between calls, so the order of the
// calls is the order on the page. The state classes returned here are what the page head's style
// sheet selects on.
const char* Colour(char verdict) {
    switch (static_cast<history::TVerdict>(verdict - '0')) {
        case history::TVerdict::Answered: return "#2e9e44";
        case history::TVerdict::Silent: return "#d42a2a";
        case history::TVerdict::Degraded: return "#e8a317";
        case history::TVerdict::CutOff: return "#8a8a8a";
        case history::TVerdict::None: break;
    }
    return "#dddddd";
}

}  // namespace

// Leaves the body element open, so AppendPageEnd has to follow the content. The title is escaped
// here and must come in as plain text.
void AppendPageHead(std::string& out, std::string_view title, int refreshSeconds) {
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    if (refreshSeconds > 0) {
        out += "<meta http-equiv=\"refresh\" content=\"";
        AppendInteger(out, refreshSeconds);
        out += "\">";
    }
    out += "<title>";
    AppendHtml(out, title);
    out += "</title><style>"
           "body{font-family:sans-serif;margin:1em;color:#222;background:#fff}"
           "table{border-collapse:collapse}th,td{padding:2px 6px;text-align:left;border-bottom:1px solid #eee}"
           "td.num{text-align:right}.state{font-weight:bold}"
           "tr.silent .state{color:#d42a2a}tr.degraded .state{color:#b27600}tr.up .state{color:#2e9e44}"
           "tr.cutoff .state{color:#777}tr.unknown .state{color:#999}tr.flapping .state{color:#b0417a}"
           ".summary{font-size:1.1em}svg{display:block}nav a{margin-right:.5em}"
           "td{white-space:nowrap}"
           "small.last-known,small.maintenance{display:block;font-weight:normal;color:#777;font-size:.75em}"
           "svg.swatch{display:inline-block;vertical-align:baseline}figcaption{font-size:.85em;color:#444}"
           "small.degraded-share{display:block;color:#b27600;font-size:.75em}"
           "nav form{display:inline;margin-left:1em}"
           "</style></head><body>\n";
}

void AppendPageEnd(std::string& out) { out += "</body></html>\n"; }

// Each character of recent is one turn: the verdict's number as a digit, which Colour turns back
// by subtracting '0'.
void AppendRecentBar(std::string& out, std::string_view recent) {
    // Drawn at two units a turn and shown narrower, so that a host's whole
    // row fits 1,100 pixels.
    constexpr int Width = 2;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"140\" height=\"14\" viewBox=\"0 0 200 14\" "
           "preserveAspectRatio=\"none\" role=\"img\">";
    // Empty room on the left for turns not yet made; runs of one verdict as one mark.
    std::size_t x = 100 - recent.size();
    std::size_t i = 0;
    while (i < recent.size()) {
        std::size_t j = i;
        while (j < recent.size() && recent[j] == recent[i]) ++j;
        out += "<rect x=\"";
        // With 97 turns x is 3, so a run of four starting at i = 2 is drawn at (3 + 2) * 2 = 10, 8
        // units wide. A hundred turns fill the 200 units of the view box.
        AppendInteger(out, static_cast<std::int64_t>((x + i) * Width));
        out += "\" width=\"";
        AppendInteger(out, static_cast<std::int64_t>((j - i) * Width));
        out += "\" height=\"14\" fill=\"";
        out += Colour(recent[i]);
        out += "\"/>";
        i = j;
    }
    out += "</svg>";
}

// A negative fraction stands for "no figure" and gives a dash. 0.9987 gets two decimals, 99.87 %,
// while a full 1 is written as 100 %.
void AppendPercent(std::string& out, double fraction) {
    if (fraction < 0) {
        out += "&#8211;";
        return;
    }
    AppendNumber(out, fraction * 100, fraction >= 1 ? 0 : 2);
    out += " %";
}

// Flapping alone is enough, even while the host answers; a host with no verdict yet is not a
// problem.
bool IsProblem(const TStatusHost& host) {
    return host.Flapping || host.State == history::TVerdict::Silent || host.State == history::TVerdict::Degraded ||
           host.State == history::TVerdict::CutOff;
}

// A silent or degraded host shows that; one that answers but keeps
// changing its state shows flapping.
const char* ShownState(const TStatusHost& host) {
    // A cut-off host that flaps is not plain either, so it too shows flapping.
    const bool plain = host.State == history::TVerdict::Silent || host.State == history::TVerdict::Degraded;
    return host.Flapping && !plain ? "flapping" : history::VerdictName(host.State);
}

// Must choose by the same test as ShownState, or a row's colour would contradict its word.
const char* ShownClass(const TStatusHost& host) {
    const bool plain = host.State == history::TVerdict::Silent || host.State == history::TVerdict::Degraded;
    return host.Flapping && !plain ? "flapping" : StateClass(host.State);
}

std::optional<std::size_t> FindHost(const TStatusSnapshot& snapshot, std::string_view label) {
    if (const auto found = snapshot.ByLabel.find(label); found != snapshot.ByLabel.end()) return found->second;
    // Labels are unique without regard to case, as the settings read them.
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    // Reached only when the exact spelling is not in ByLabel; this pass goes through all hosts and
    // returns the first match.
    for (std::size_t i = 0; i < snapshot.Hosts.size(); ++i) {
        const std::string& candidate = snapshot.Hosts[i].Label;
        // Given both ends of both ranges, std::equal also compares the lengths, so a mere prefix
        // of a label does not match.
        if (std::equal(candidate.begin(), candidate.end(), label.begin(), label.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            return i;
        }
    }
    return std::nullopt;
}

// The degraded note appears only for a share above 0; a negative up still gives the dash of
// AppendPercent.
void AppendUptime(std::string& out, double up, double degraded) {
    AppendPercent(out, up);
    if (degraded > 0) {
        out += " <small class=\"degraded-share\">";
        AppendPercent(out, degraded);
        out += " degraded</small>";
    }
}

// A new class name needs its tr rule in AppendPageHead, or the state keeps the default text
// colour.
const char* StateClass(history::TVerdict state) {
    switch (state) {
        case history::TVerdict::Answered: return "up";
        case history::TVerdict::Silent: return "silent";
        case history::TVerdict::Degraded: return "degraded";
        case history::TVerdict::CutOff: return "cutoff";
        case history::TVerdict::None: break;
    }
    return "unknown";
}

}  // namespace web
