// SPDX-License-Identifier: MIT
// The smoke graph: the time range in columns; each column shows the spread
// of its echoes in grey (light: all of them, dark: the middle 80 %) and
// the median as a short line whose colour tells the loss, as SmokePing
// draws it.
#include "web/Escape.h"
#include "web/Pages.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int Columns = 360;
constexpr int ColumnWidth = 2;
constexpr int Left = 60;
constexpr int Top = 24;
constexpr int Height = 140;

struct TColumn {
    double Min = 0, Max = 0, Low = 0, High = 0;
    std::vector<double> Medians;
    std::vector<double> Echoes;
    std::uint64_t Sent = 0, Received = 0;
    bool Any = false;
};

const char* LossColour(double loss) {
    if (loss <= 0) return "#1a9641";
    if (loss <= 0.05) return "#2b83ba";
    if (loss <= 0.10) return "#5e3c99";
    if (loss <= 0.25) return "#f08a0a";
    return "#d7191c";
}

double Quantile(std::vector<double>& values, double q) {
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

void Rect(std::string& out, double x, double y, double w, double h, const char* fill, const char* extra = "") {
    out += "<rect x=\"";
    AppendNumber(out, x, 0);
    out += "\" y=\"";
    AppendNumber(out, y, 1);
    out += "\" width=\"";
    AppendNumber(out, w, 0);
    out += "\" height=\"";
    AppendNumber(out, std::max(h, 1.0), 1);
    out += "\" fill=\"";
    out += fill;
    out += '"';
    out += extra;
    out += "/>";
}

void Text(std::string& out, double x, double y, std::string_view text, const char* anchor) {
    out += "<text x=\"";
    AppendNumber(out, x, 0);
    out += "\" y=\"";
    AppendNumber(out, y, 0);
    out += "\" font-size=\"11\" text-anchor=\"";
    out += anchor;
    out += "\">";
    AppendHtml(out, text);
    out += "</text>";
}

}  // namespace

void AppendSmokeGraph(std::string& out, std::string_view title, const std::vector<THistoryStep>& steps, double from,
                      double to) {
    std::vector<TColumn> columns(Columns);
    const double span = std::max(to - from, 1.0);
    for (const THistoryStep& step : steps) {
        const int c = static_cast<int>((step.Time - from) / span * Columns);
        if (c < 0 || c >= Columns) continue;
        TColumn& column = columns[static_cast<std::size_t>(c)];
        column.Sent += step.Sent;
        column.Received += step.Received;
        if (!step.RoundTrip.Any) continue;
        column.Min = column.Any ? std::min(column.Min, step.RoundTrip.Min) : step.RoundTrip.Min;
        column.Max = column.Any ? std::max(column.Max, step.RoundTrip.Max) : step.RoundTrip.Max;
        column.Any = true;
        column.Medians.push_back(step.RoundTrip.Median);
        column.Echoes.insert(column.Echoes.end(), step.RoundTripsMs.begin(), step.RoundTripsMs.end());
    }
    // Steps further apart than columns (5-minute cycles over 3 hours) hold
    // their column until the next step is due, as a continuous graph does;
    // a missing step (the service was stopped) leaves its gap.
    if (steps.size() >= 2) {
        std::vector<double> gaps;
        for (std::size_t i = 1; i < steps.size(); ++i) gaps.push_back(steps[i].Time - steps[i - 1].Time);
        const double reach = Quantile(gaps, 0.5) * 1.5;
        const int reachColumns = static_cast<int>(reach / span * Columns);
        std::vector<bool> measured(Columns);
        for (int c = 0; c < Columns; ++c) {
            const TColumn& column = columns[static_cast<std::size_t>(c)];
            measured[static_cast<std::size_t>(c)] = column.Any || column.Sent > 0;
        }
        int last = -1;
        for (int c = 0; c < Columns; ++c) {
            if (measured[static_cast<std::size_t>(c)]) {
                last = c;
            } else if (last >= 0 && c - last < reachColumns) {
                columns[static_cast<std::size_t>(c)] = columns[static_cast<std::size_t>(last)];
            }
        }
    }
    // The scale leaves out the highest few columns so one spike does not flatten the rest.
    std::vector<double> highs;
    for (const TColumn& column : columns) {
        if (column.Any) highs.push_back(column.Max);
    }
    double top = 1;
    if (!highs.empty()) top = std::max(top, Quantile(highs, 0.95) * 1.2);
    auto y = [top](double ms) { return Top + Height - std::min(ms, top) / top * Height; };

    const int width = Left + Columns * ColumnWidth + 20;
    out += "<figure><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    AppendInteger(out, width);
    out += "\" height=\"";
    AppendInteger(out, Top + Height + 36);
    out += "\" class=\"smoke\" role=\"img\"><title>";
    AppendHtml(out, title);
    out += "</title>";
    Rect(out, Left, Top, Columns * ColumnWidth, Height, "#fafafa", " stroke=\"#ccc\"");
    for (int i = 0; i <= 2; ++i) {
        const double value = top * i / 2;
        std::string label;
        AppendNumber(label, value, value < 10 ? 1 : 0);
        label += " ms";
        Text(out, Left - 4, y(value) + 4, label, "end");
    }
    Text(out, Left + Columns * ColumnWidth / 2.0, 14, title, "middle");
    for (int c = 0; c < Columns; ++c) {
        TColumn& column = columns[static_cast<std::size_t>(c)];
        const double x = Left + c * ColumnWidth;
        if (column.Sent > 0 && column.Received == 0) {
            Rect(out, x, Top, ColumnWidth, Height, "#d7191c", " opacity=\"0.25\"");
            continue;
        }
        if (!column.Any) continue;
        Rect(out, x, y(column.Max), ColumnWidth, y(column.Min) - y(column.Max), "#d0d0d0");
        if (column.Echoes.size() >= 5) {
            const double low = Quantile(column.Echoes, 0.1), high = Quantile(column.Echoes, 0.9);
            Rect(out, x, y(high), ColumnWidth, y(low) - y(high), "#8c8c8c");
        }
        const double median = Quantile(column.Medians, 0.5);
        const double loss = column.Sent ? 1.0 - static_cast<double>(column.Received) / column.Sent : 0;
        Rect(out, x, y(median) - 1, ColumnWidth, 2, LossColour(loss));
    }
    Text(out, Left, Top + Height + 16, LocalText(from), "start");
    Text(out, Left + Columns * ColumnWidth, Top + Height + 16, LocalText(to), "end");
    out += "</svg></figure>\n";
}
