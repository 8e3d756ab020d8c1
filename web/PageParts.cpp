// SPDX-License-Identifier: MIT
#include "web/Escape.h"
#include "web/Pages.h"

namespace {

const char* Colour(char verdict) {
    switch (static_cast<TVerdict>(verdict - '0')) {
        case TVerdict::Answered: return "#2e9e44";
        case TVerdict::Silent: return "#d42a2a";
        case TVerdict::Degraded: return "#e8a317";
        case TVerdict::CutOff: return "#8a8a8a";
        case TVerdict::None: break;
    }
    return "#dddddd";
}

}  // namespace

void AppendPageHead(std::string& out, std::string_view title) {
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
    AppendHtml(out, title);
    out += "</title><style>"
           "body{font-family:sans-serif;margin:1em;color:#222;background:#fff}"
           "table{border-collapse:collapse}th,td{padding:2px 8px;text-align:left;border-bottom:1px solid #eee}"
           "td.num{text-align:right}.state{font-weight:bold}"
           "tr.silent .state{color:#d42a2a}tr.degraded .state{color:#b27600}tr.up .state{color:#2e9e44}"
           "tr.cutoff .state{color:#777}tr.unknown .state{color:#999}"
           ".summary{font-size:1.1em}svg{display:block}nav a{margin-right:.5em}"
           "</style></head><body>\n";
}

void AppendPageEnd(std::string& out) { out += "</body></html>\n"; }

void AppendRecentBar(std::string& out, std::string_view recent) {
    constexpr int Width = 3;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"14\" role=\"img\">";
    // Empty room on the left for turns not yet made; runs of one verdict as one mark.
    std::size_t x = 100 - recent.size();
    std::size_t i = 0;
    while (i < recent.size()) {
        std::size_t j = i;
        while (j < recent.size() && recent[j] == recent[i]) ++j;
        out += "<rect x=\"";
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

void AppendPercent(std::string& out, double fraction) {
    if (fraction < 0) {
        out += "&#8211;";
        return;
    }
    AppendNumber(out, fraction * 100, fraction >= 1 ? 0 : 2);
    out += " %";
}

const char* StateClass(TVerdict state) {
    switch (state) {
        case TVerdict::Answered: return "up";
        case TVerdict::Silent: return "silent";
        case TVerdict::Degraded: return "degraded";
        case TVerdict::CutOff: return "cutoff";
        case TVerdict::None: break;
    }
    return "unknown";
}
