// SPDX-License-Identifier: MIT
// The smoke graph: the time range in columns; each column shows the spread
// of its echoes in grey (light: all of them, dark: the middle 80 %) and
// the median as a short line whose colour tells the loss, as SmokePing
// draws it.
#include "web/Escape.h"
#include "web/Loss.h"
#include "web/Pages.h"

#include "platform/ZoneOffset.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace web {

namespace {

// Draws one host's history as an SVG figure with a caption. The steps are first gathered into a
// fixed number of columns; sparse columns are then held over to the next step, the vertical scale
// is chosen from the result, and only then is anything drawn, since each stage needs the one
// before it complete. Shapes are appended back to front, because SVG paints later ones on top. The
// caption's figures are taken from the steps themselves, so neither the merging into columns nor
// the holding changes them. These constants are the plot's size and margins in pixels.
constexpr int Columns = 360;
constexpr int ColumnWidth = 2;
constexpr int Left = 60;
constexpr int Top = 24;
constexpr int Height = 140;

// Min and Max mean something only when Any is set. A column whose requests all went unanswered has
// Sent above 0 and Any false.
struct TColumn {
    double Min = 0, Max = 0, Low = 0, High = 0;
    std::vector<double> Medians;
    std::vector<double> Echoes;
    std::uint64_t Sent = 0, Received = 0;
    bool Any = false;
};

// Each limit belongs to the lower band: 3 lost of 20 is 0.15 and falls under "up to 25 %". The
// limits and colours have to agree with LossBands, which the legend prints.
const char* LossColour(double loss) {
    if (loss <= 0) return "#1a9641";
    if (loss <= 0.05) return "#2b83ba";
    if (loss <= 0.10) return "#5e3c99";
    if (loss <= 0.25) return "#f08a0a";
    return "#d7191c";
}

// Takes the value at the rank rounded down, without interpolation: for ten values and q = 0.9 the
// rank is 8.1, so the ninth smallest. The list must not be empty, as size() - 1 would wrap round.
// It is reordered in place.
double Quantile(std::vector<double>& values, double q) {
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// A height below 1 is raised to 1, so that a column whose echoes all took the same time still
// shows. extra goes in raw and has to begin with a space.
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

// A time on the axis: the clock alone within two days, the date beyond.
std::string AxisText(double unixTime, double span) {
    const std::tm parts = platform::LocalFieldsAt(static_cast<std::int64_t>(unixTime));
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, span <= 2 * 86400.0 ? "%H:%M" : "%m-%d", &parts);
    return std::string(text, length);
}

struct TLossBand {
    const char* Colour;
    const char* Text;
};
constexpr TLossBand LossBands[] = {
    {"#1a9641", "0"}, {"#2b83ba", "up to 5 %"}, {"#5e3c99", "up to 10 %"},
    {"#f08a0a", "up to 25 %"}, {"#d7191c", "more"},
};

// An svg of its own, since the legend is HTML in the caption; the swatch class puts it in line
// where the page's other svg elements are blocks.
void Swatch(std::string& out, const char* colour, const char* extra = "") {
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"10\" class=\"swatch\"><rect width=\"12\" "
           "height=\"10\" fill=\"";
    out += colour;
    out += '"';
    out += extra;
    out += "/></svg> ";
}

void AppendLegend(std::string& out) {
    out += "<span class=\"legend\">median, by loss: ";
    for (const TLossBand& band : LossBands) {
        Swatch(out, band.Colour);
        out += band.Text;
        out += " &#160; ";
    }
    Swatch(out, "#d7191c", " opacity=\"0.25\"");
    out += "none answered &#160; ";
    Swatch(out, "#d0d0d0");
    out += "all echoes &#160; ";
    Swatch(out, "#8c8c8c");
    out += "middle 80 %</span>";
}

// The range's figures as SmokePing prints them under its graphs: the
// median round trip and the loss of the steps, on average, at most, at
// least and now (the last step).
void AppendStatistics(std::string& out, const std::vector<history::THistoryStep>& steps) {
    // The -1 stays when no step had a figure, and AppendPercent then writes a dash for the loss.
    double medianSum = 0, medianMax = 0, medianMin = 0, medianNow = -1;
    std::size_t medians = 0;
    double lossSum = 0, lossMax = 0, lossMin = 0, lossNow = -1;
    std::size_t losses = 0;
    for (const history::THistoryStep& step : steps) {
        if (step.RoundTrip.Any) {
            const double m = step.RoundTrip.Median;
            // The count doubles as the mark of a first value, so the starting 0 does not pass for
            // a minimum.
            medianMax = medians ? std::max(medianMax, m) : m;
            medianMin = medians ? std::min(medianMin, m) : m;
            medianSum += m;
            // Keeps the latest step that had a round trip, so after silent steps "now" is an older
            // figure. This relies on steps being in order of time.
            medianNow = m;
            ++medians;
        }
        if (step.Sent > 0) {
            const double l = LossFraction(step.Sent, step.Received);
            lossMax = losses ? std::max(lossMax, l) : l;
            lossMin = losses ? std::min(lossMin, l) : l;
            // Each step weighs the same however many requests it sent: 9 of 10 and 100 of 100
            // received average to 5 % loss.
            lossSum += l;
            lossNow = l;
            ++losses;
        }
    }
    out += "<span class=\"stats\">";
    if (medians == 0 && losses == 0) {
        out += "nothing measured in this range</span>";
        return;
    }
    auto ms = [&out](double value) {
        AppendNumber(out, value, 1);
        out += " ms";
    };
    out += "median rtt: ";
    if (medians) {
        ms(medianSum / static_cast<double>(medians));
        out += " avg, ";
        ms(medianMax);
        out += " max, ";
        ms(medianMin);
        out += " min, ";
        ms(medianNow);
        out += " now";
    } else {
        out += "none";
    }
    out += " &#8212; loss: ";
    // The divisor is at least 1, for a range with medians but no step that sent anything.
    AppendPercent(out, lossSum / static_cast<double>(std::max<std::size_t>(losses, 1)));
    out += " avg, ";
    AppendPercent(out, lossMax);
    out += " max, ";
    AppendPercent(out, lossMin);
    out += " min, ";
    AppendPercent(out, lossNow);
    out += " now &#8212; ";
    AppendInteger(out, static_cast<std::int64_t>(steps.size()));
    out += steps.size() == 1 ? " step</span>" : " steps</span>";
}

}  // namespace

void AppendSmokeGraph(std::string& out, std::string_view title, const std::vector<history::THistoryStep>& steps, double from,
                      double to) {
    std::vector<TColumn> columns(Columns);
    // At least a second, so that an empty or reversed range does not divide by zero.
    const double span = std::max(to - from, 1.0);
    for (const history::THistoryStep& step : steps) {
        // Over 3 hours (10,800 s) a column is 30 s wide, so a step 300 s after from lands in
        // column 10. A step exactly at to gives 360 and is not drawn.
        const int c = static_cast<int>((step.Time - from) / span * Columns);
        if (c < 0 || c >= Columns) continue;
        TColumn& column = columns[static_cast<std::size_t>(c)];
        column.Sent += step.Sent;
        column.Received += step.Received;
        // Comes after the counts are added, so that a step without an answer still weighs in the
        // column's loss.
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
        // The median gap is hardly moved by a few long stops, and the half on top allows for late
        // steps. With 300 s gaps over 3 hours the reach is 450 s, or 15 columns: a step in column
        // 10 is held through 24, and if the one due in 20 is missing, 25 to 29 stay blank.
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
                // Moves only to measured columns, never to a held copy, so the reach is counted
                // from the real step and runs out.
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
    // Never below 1 ms, which also serves a graph without any echoes and keeps y from dividing by
    // zero.
    double top = 1;
    if (!highs.empty()) top = std::max(top, Quantile(highs, 0.95) * 1.2);
    // SVG counts downward, so 0 ms is at 164 and top at 24. With a top of 60 ms, 30 ms lies at 94,
    // and a spike of 80 ms is cut off at the upper edge.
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
        // Tested before Any, as such a column usually has no round trips and would otherwise be
        // left blank like one without data.
        if (column.Sent > 0 && column.Received == 0) {
            Rect(out, x, Top, ColumnWidth, Height, "#d7191c", " opacity=\"0.25\"");
            continue;
        }
        if (!column.Any) continue;
        // The upper edge is the slowest echo, so y(Min) - y(Max) is the positive height.
        Rect(out, x, y(column.Max), ColumnWidth, y(column.Min) - y(column.Max), "#d0d0d0");
        // With fewer than five echoes a middle 80 % says little, and only the light spread is
        // drawn.
        if (column.Echoes.size() >= 5) {
            const double low = Quantile(column.Echoes, 0.1), high = Quantile(column.Echoes, 0.9);
            Rect(out, x, y(high), ColumnWidth, y(low) - y(high), "#8c8c8c");
        }
        // A column can hold several steps; this is the median of their medians, the lower middle
        // one when their number is even.
        const double median = Quantile(column.Medians, 0.5);
        const double loss = LossFraction(column.Sent, column.Received);
        Rect(out, x, y(median) - 1, ColumnWidth, 2, LossColour(loss));
    }
    // Ticks at each fifth of the range; the ends with date and zone.
    for (int i = 0; i <= 4; ++i) {
        // Five ticks a quarter of the range apart, at x = 60, 240, 420, 600 and 780.
        const double x = Left + Columns * ColumnWidth * i / 4.0;
        Rect(out, x, Top + Height, 1, 4, "#888");
        if (i == 0) {
            Text(out, x, Top + Height + 16, LocalText(from), "start");
        } else if (i == 4) {
            Text(out, x, Top + Height + 16, LocalText(to), "end");
        } else if (i == 2) {
            Text(out, x, Top + Height + 16, AxisText(from + span * i / 4.0, span), "middle");
        } else {
            // One line lower than the others, to keep clear of the long texts at both ends.
            Text(out, x, Top + Height + 30, AxisText(from + span * i / 4.0, span), "middle");
        }
    }
    out += "</svg><figcaption>";
    AppendStatistics(out, steps);
    out += "<br>";
    AppendLegend(out);
    out += "</figcaption></figure>\n";
}

}  // namespace web
