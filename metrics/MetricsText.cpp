// SPDX-License-Identifier: MIT
// The Prometheus text exposition format (version 0.0.4) of the metrics:
// UTF-8, one line per sample, numbers written without regard to the locale.
#include "version/ProgramVersion.h"
#include "platform/AnsiText.h"
#include "metrics/MetricsText.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

namespace metrics {

namespace {

// The text under way: a host's samples at a time are appended, and once the
// part made reaches SpillBytes it goes to the sink, when there is one, so
// that a file of any size is never held whole.
constexpr std::size_t SpillBytes = 64 * 1024;

// A null Sink means the text is being built whole: Spill then does nothing and Text keeps growing.
// With a sink, Text holds only what has not been handed on yet, so whoever sets Sink must also
// send the remainder at the end.
struct TOut {
    std::string Text;
    const TMetricsSink* Sink = nullptr;

    void Spill() {
        // The size is looked at only when a caller asks, after a host's samples, so a piece always
        // ends on a whole line and may exceed 65536 bytes by whatever was appended since the last
        // call.
        if (Sink == nullptr || Text.size() < SpillBytes) return;
        (*Sink)(Text);
        // Cleared only after the sink has returned; what the sink raises passes straight up
        // through the rendering.
        Text.clear();
    }
};

// The settings' text as UTF-8, escaped for a label value.
void AppendLabelValue(std::string& out, std::string_view ansi) {
    // No byte of a UTF-8 sequence is an ASCII character, so the escapes can
    // be made byte by byte.
    for (const char c : platform::AnsiToUtf8(ansi)) {
        // One pass over the input, so a backslash added by an escape is never escaped again: a\b"c
        // becomes a\\b\"c. A raw line feed would end the sample's line in the middle of the label.
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
}

// The value's type picks this overload or the integer one. A plain int fits both equally well and
// does not compile, which is why callers spell out std::uint64_t or double.
void AppendNumber(std::string& out, double value) {
    char text[32];
    // Without a precision to_chars gives the shortest text that reads back as the same double
    // (0.0125 stays 0.0125). That takes at most 24 characters, so the buffer always suffices.
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero; result.ptr is the only mark of where the digits end.
    out.append(text, result.ptr);
}

void AppendNumber(std::string& out, std::uint64_t value) {
    // The largest value, 18446744073709551615, has 20 digits.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// Comes before the family's first sample. help goes out unescaped, so it must hold no backslash or
// line feed. The two lines are written even when no sample follows.
void AppendFamily(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// One sample: name{labels} value; labels may be empty.
template <typename Number>
void AppendSample(std::string& out, std::string_view name, std::string_view labels, Number value) {
    out.append(name);
    // The braces are added here, so labels are passed without them: x="1" gives name{x="1"} 5, and
    // empty labels give name 5.
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out += ' ';
    AppendNumber(out, value);
    out += '\n';
}

// A sample for each host that has the value.
template <typename Select>
void AppendHostSamples(TOut& out, const TMetricsState& state, std::string_view name, Select select) {
    for (const THostMetrics& host : state.Hosts) {
        // Tests whether the optional holds a value, not the value itself: a 0 is printed, and only
        // nullopt leaves the host out. The optional's type also decides how the number is written.
        if (const auto value = select(host)) AppendSample(out.Text, name, host.Labels, *value);
        out.Spill();
    }
}

}  // namespace

namespace {

// As Prometheus' Go client writes them, so that le labels match
// smokeping_prober's series exactly.
constexpr std::string_view BucketLabels[EchoRttBuckets] = {
    "5e-05",  "0.0001", "0.0002", "0.0004", "0.0008", "0.0016", "0.0032",  "0.0064",  "0.0128", "0.0256",
    "0.0512", "0.1024", "0.2048", "0.4096", "0.8192", "1.6384", "3.2768", "6.5536", "13.1072", "26.2144"};

}  // namespace

// The bound in seconds, 0.00005 doubled bucket times: bucket 3 gives 0.0004. bucket must be below
// EchoRttBuckets, as nothing checks it here. The table must agree entry by entry with
// BucketLabels, which prints the same bounds.
double EchoRttBucketBound(std::size_t bucket) {
    static constexpr double Bounds[EchoRttBuckets] = {
        0.00005, 0.0001, 0.0002, 0.0004, 0.0008, 0.0016, 0.0032, 0.0064, 0.0128, 0.0256,
        0.0512,  0.1024, 0.2048, 0.4096, 0.8192, 1.6384, 3.2768, 6.5536, 13.1072, 26.2144};
    return Bounds[bucket];
}

namespace {

// The echoes of the host at that index; a host without any kept has none.
const TEchoMetrics& EchoesAt(const TMetricsState& state, std::size_t host) {
    // Static, so that the returned reference outlives the call. Its zeros make a host without
    // echoes print counters of 0, while HasStatistics being false leaves out its loss and degraded
    // samples.
    static const TEchoMetrics none{};
    const TEchoMetrics* echoes = state.EchoesOf(host);
    return echoes ? *echoes : none;
}

// A sample for each host whose echoes have the value.
template <typename Select>
void AppendEchoSamples(TOut& out, const TMetricsState& state, std::string_view name, Select select) {
    // Goes by index because Echoes runs parallel to Hosts and may be shorter or empty.
    for (std::size_t i = 0; i < state.Hosts.size(); ++i) {
        if (const auto value = select(EchoesAt(state, i))) AppendSample(out.Text, name, state.Hosts[i].Labels, *value);
        out.Spill();
    }
}

void AppendHostQuality(TOut& o, const TMetricsState& state) {
    // The same string as o.Text under a shorter name: a Spill through o also empties out.
    std::string& out = o.Text;
    AppendFamily(out, "korvane_echo_requests_total", "counter", "Echo requests sent to the host (PingCount).");
    AppendEchoSamples(o, state, "korvane_echo_requests_total",
                      [](const TEchoMetrics& e) { return std::optional<std::uint64_t>(e.Requests); });
    AppendFamily(out, "korvane_echo_rtt_seconds", "histogram", "Round trips of the host's answered echo requests.");
    std::string labels;
    for (std::size_t h = 0; h < state.Hosts.size(); ++h) {
        const THostMetrics& host = state.Hosts[h];
        const TEchoMetrics& echoes = EchoesAt(state, h);
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < EchoRttBuckets; ++i) {
            // The buckets are stored singly, but each le bucket must include the ones below it:
            // counts 0, 2, 1 print as 0, 2, 3, and 3 again for the rest. While Buckets is still
            // empty, all 20 lines are written with 0.
            if (i < echoes.Buckets.size()) cumulative += echoes.Buckets[i];
            labels.assign(host.Labels).append(",le=\"").append(BucketLabels[i]).append("\"");
            AppendSample(out, "korvane_echo_rtt_seconds_bucket", labels, cumulative);
        }
        labels.assign(host.Labels).append(",le=\"+Inf\"");
        // Taken from Answered, not from the running sum, so it always equals the _count sample
        // below, and an answered echo that is in no bucket is still counted.
        AppendSample(out, "korvane_echo_rtt_seconds_bucket", labels, echoes.Answered);
        AppendSample(out, "korvane_echo_rtt_seconds_sum", host.Labels, echoes.RttSumSeconds);
        AppendSample(out, "korvane_echo_rtt_seconds_count", host.Labels, echoes.Answered);
        o.Spill();
    }
    AppendFamily(out, "korvane_host_loss_ratio", "gauge", "Share of the host's echo requests lost in its last cycle.");
    AppendEchoSamples(o, state, "korvane_host_loss_ratio", [](const TEchoMetrics& e) {
        // Percent to ratio: 25 becomes 0.25.
        return e.HasStatistics ? std::optional<double>(e.Last.LossPercent() / 100.0) : std::nullopt;
    });
    AppendFamily(out, "korvane_host_degraded", "gauge",
                 "Whether the host answered in its last cycle beyond its round-trip or loss threshold (1) or not (0).");
    AppendEchoSamples(o, state, "korvane_host_degraded", [](const TEchoMetrics& e) {
        return e.HasStatistics ? std::optional<std::uint64_t>(e.Degraded ? 1 : 0) : std::nullopt;
    });
}

// The statistics of the last cycle, beside the last round trip in its family.
void AppendRttStatistics(TOut& o, const TMetricsState& state) {
    std::string labels;
    for (std::size_t h = 0; h < state.Hosts.size(); ++h) {
        const THostMetrics& host = state.Hosts[h];
        const TEchoMetrics& e = EchoesAt(state, h);
        // With nothing received there is no round trip to describe, so the host is left out
        // instead of showing times of 0.
        if (!e.HasStatistics || e.Last.Received == 0) continue;
        const std::pair<const char*, double> stats[] = {
            {"min", e.Last.MinUs},       {"avg", e.Last.AvgUs},   {"median", e.Last.MedianUs},
            {"max", e.Last.MaxUs},       {"mdev", e.Last.MdevUs}, {"jitter", e.Last.JitterUs},
        };
        for (const auto& [name, microseconds] : stats) {
            labels.assign(host.Labels).append(",stat=\"").append(name).append("\"");
            // Microseconds to seconds: 12500 becomes 0.0125. The stat label keeps these series
            // apart from the host's plain sample in the same family.
            AppendSample(o.Text, "korvane_host_rtt_seconds", labels, microseconds / 1e6);
        }
        o.Spill();
    }
}

}  // namespace

// Returns the pairs without braces, so that callers can append further labels such as le or
// result. A name a"b with host h1 gives name="a\"b",host="h1".
std::string HostLabels(std::string_view name, std::string_view host) {
    std::string labels = "name=\"";
    AppendLabelValue(labels, name);
    labels += "\",host=\"";
    AppendLabelValue(labels, host);
    labels += '"';
    return labels;
}

namespace {

// The format wants a family's lines together, so the hosts are walked once for each family rather
// than each host being written in one go. On return o.Text holds what was not spilled, or
// everything when there is no sink.
void Render(const TMetricsState& state, TOut& o) {
    std::string& out = o.Text;

    AppendFamily(out, "korvane_host_up", "gauge",
                 "Whether the host answered its last completed turn (1) or none of its exchanges (0).");
    AppendHostSamples(o, state, "korvane_host_up", [](const THostMetrics& h) {
        // Before its first completed turn a host has no sample, so that it does not read as down.
        return h.Reached ? std::optional<std::uint64_t>(h.Up ? 1 : 0) : std::nullopt;
    });
    if (state.UnreachableShown) {
        AppendFamily(out, "korvane_host_unreachable", "gauge",
                     "1: the host answered none of its exchanges in its last completed turn, and neither did "
                     "any of its parents ([Parents]), so it sent no alert of its own; 0 otherwise.");
        AppendHostSamples(o, state, "korvane_host_unreachable", [](const THostMetrics& h) {
            return h.Reached ? std::optional<std::uint64_t>(h.Unreachable ? 1 : 0) : std::nullopt;
        });
    }
    if (state.MaintenanceShown) {
        AppendFamily(out, "korvane_host_maintenance", "gauge",
                     "1: the host is in a maintenance window ([Maintenance]) this cycle and sends no alert; "
                     "0 otherwise.");
        // Does not depend on Reached: every host gets a 0 or 1, while the end time below appears
        // only during a window.
        AppendHostSamples(o, state, "korvane_host_maintenance",
                          [](const THostMetrics& h) { return std::optional<std::uint64_t>(h.Maintenance ? 1 : 0); });
        AppendFamily(out, "korvane_host_maintenance_end_timestamp_seconds", "gauge",
                     "Unix time at which the host's maintenance window ends.");
        AppendHostSamples(o, state, "korvane_host_maintenance_end_timestamp_seconds", [](const THostMetrics& h) {
            return h.Maintenance ? std::optional<double>(h.MaintenanceEnd) : std::nullopt;
        });
    }
    AppendFamily(out, "korvane_host_rtt_seconds", "gauge", "Round trip of the host's last answered echo exchange.");
    AppendHostSamples(o, state, "korvane_host_rtt_seconds", [](const THostMetrics& h) {
        return h.HasRoundTrip ? std::optional<double>(h.RoundTripSeconds) : std::nullopt;
    });
    // Must stay directly after the plain round-trip samples: it adds to their family without a
    // header of its own, and any other family in between would split it.
    if (state.QualityShown) AppendRttStatistics(o, state);
    AppendFamily(out, "korvane_host_exchanges_total", "counter", "Echo exchanges with the host, by result.");
    std::string labels;
    for (const THostMetrics& host : state.Hosts) {
        labels.assign(host.Labels).append(",result=\"answered\"");
        AppendSample(out, "korvane_host_exchanges_total", labels, host.Answered);
        labels.assign(host.Labels).append(",result=\"unanswered\"");
        AppendSample(out, "korvane_host_exchanges_total", labels, host.Unanswered);
        o.Spill();
    }
    if (state.QualityShown) AppendHostQuality(o, state);
    AppendFamily(out, "korvane_host_last_turn_timestamp_seconds", "gauge",
                 "Unix time at which the host's last turn completed.");
    AppendHostSamples(o, state, "korvane_host_last_turn_timestamp_seconds", [](const THostMetrics& h) {
        return h.Reached ? std::optional<double>(h.LastTurnTime) : std::nullopt;
    });

    AppendFamily(out, "korvane_cycles_total", "counter", "Ping cycles run to their end.");
    AppendSample(out, "korvane_cycles_total", "", state.Cycles);
    AppendFamily(out, "korvane_cycle_errors_total", "counter", "Ping cycles that ended in an error.");
    AppendSample(out, "korvane_cycle_errors_total", "", state.CycleErrors);
    AppendFamily(out, "korvane_last_cycle_duration_seconds", "gauge", "Duration of the last ping cycle.");
    // Before the first counted cycle only the header appears; the counters above show 0 from the
    // start.
    if (state.Cycles != 0) AppendSample(out, "korvane_last_cycle_duration_seconds", "", state.LastCycleSeconds);
    AppendFamily(out, "korvane_last_cycle_end_timestamp_seconds", "gauge",
                 "Unix time at which the last ping cycle ended.");
    if (state.Cycles != 0) AppendSample(out, "korvane_last_cycle_end_timestamp_seconds", "", state.LastCycleEndTime);
    AppendFamily(out, "korvane_last_cycle_hosts_reached", "gauge",
                 "Hosts whose turn the last ping cycle completed.");
    if (state.Cycles != 0) AppendSample(out, "korvane_last_cycle_hosts_reached", "", state.LastCycleHostsReached);
    AppendFamily(out, "korvane_hosts", "gauge", "Hosts configured.");
    AppendSample(out, "korvane_hosts", "", static_cast<std::uint64_t>(state.Hosts.size()));

    AppendFamily(out, "korvane_alerts_total", "counter", "Alert sends, by result.");
    AppendSample(out, "korvane_alerts_total", "result=\"sent\"", state.AlertsSent);
    AppendSample(out, "korvane_alerts_total", "result=\"failed\"", state.AlertsFailed);
    AppendFamily(out, "korvane_build_info", "gauge", "Korvane's version; always 1.");
    // The version is joined at compile time, so the macro must be a string literal, and it is not
    // escaped.
    AppendSample(out, "korvane_build_info", "version=\"" KORVANE_FILE_VERSION_TEXT "\"", std::uint64_t{1});
}

}  // namespace

void WriteMetricsExposition(const TMetricsState& state, const TMetricsSink& sink) {
    TOut out;
    out.Sink = &sink;
    // The extra 4096 bytes leave room for the overshoot past SpillBytes before the string has to
    // grow.
    out.Text.reserve(SpillBytes + 4096);
    Render(state, out);
    // Sends the tail that never reached SpillBytes; for a short list this is the only piece.
    if (!out.Text.empty()) sink(out.Text);
}

std::string MetricsExposition(const TMetricsState& state) {
    TOut out;
    // An estimate, not a limit: 100 hosts reserve 41024 bytes, or 261024 with the echo families,
    // and a longer text simply reallocates.
    out.Text.reserve(1024 + state.Hosts.size() * (state.QualityShown ? 2600 : 400));
    Render(state, out);
    // Text is a member of a local, which a plain return would copy; the move hands over its
    // buffer.
    return std::move(out.Text);
}

}  // namespace metrics
