// SPDX-License-Identifier: MIT
// The text the metrics file holds, for a small fixture: every family with its
// HELP and TYPE, label values in UTF-8 with the format's escapes, and no
// sample where there is nothing to tell yet.
#include "metrics/Metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// Compares the complete output of MetricsExposition with one literal, so a changed HELP text,
// family order or number format fails here. The three hosts cover the three cases of a host:
// answered, completed a turn without an answer, and no turn completed yet.
TEST(MetricsExposition, FixtureWithEscapedLabelsAndHostsNotYetReached) {
    metrics::TMetricsState state;
    metrics::THostMetrics up{.Labels = metrics::HostLabels("gw", "10.0.0.1")};
    up.Reached = true;
    up.Up = true;
    // The round trip has a flag of its own because a host can complete a turn without one: down
    // sets Reached but not this, and so appears under korvane_host_up with 0 and not at all under
    // korvane_host_rtt_seconds.
    up.HasRoundTrip = true;
    up.RoundTripSeconds = 0.003;
    up.Answered = 4;
    up.Unanswered = 1;
    // A quarter of a second is exact in binary, so the expected text can hold all its digits. It
    // also shows that large timestamps are written in full and not shortened to something like
    // 1.7e+09.
    up.LastTurnTime = 1700000000.25;
    // A backslash, a double quote, a line feed, and an e with an acute accent
    // as the settings' code page writes it (one byte, Latin-1 in the C locale).
    metrics::THostMetrics down{.Labels = metrics::HostLabels("caf\xE9 \"A\\B\"\n", "db.example")};
    down.Reached = true;
    down.Unanswered = 2;
    down.LastTurnTime = 1700000001;
    // Left at its defaults, this host yields no gauge samples, but both of its exchange counters
    // still appear with 0.
    metrics::THostMetrics unreached{.Labels = metrics::HostLabels("late", "10.0.0.9")};
    state.Hosts = {up, down, unreached};
    state.Cycles = 2;
    state.CycleErrors = 1;
    state.LastCycleSeconds = 0.5;
    state.LastCycleEndTime = 1700000002.125;
    // Set by hand, not derived from the hosts above. korvane_hosts has no field set here: its 3
    // comes from the length of Hosts.
    state.LastCycleHostsReached = 2;
    state.AlertsSent = 3;
    state.AlertsFailed = 1;

    const std::string gw = R"(name="gw",host="10.0.0.1")";
    // An ordinary literal, since a raw one would not turn \xC3\xA9 into bytes. The single byte E9
    // becomes the two UTF-8 bytes C3 A9, each quote gains a backslash, the backslash is doubled,
    // and the line feed becomes a backslash and the letter n, which keeps the sample on one line.
    const std::string cafe = "name=\"caf\xC3\xA9 \\\"A\\\\B\\\"\\n\",host=\"db.example\"";
    const std::string late = R"(name="late",host="10.0.0.9")";
    // Samples are grouped by family and, within a family, follow the order of Hosts. The two
    // switches for optional families, UnreachableShown and QualityShown, are untouched, so neither
    // kind appears.
    const std::string expected =
        "# HELP korvane_host_up Whether the host answered its last completed turn (1) or none of its exchanges (0).\n"
        "# TYPE korvane_host_up gauge\n"
        "korvane_host_up{" + gw + "} 1\n"
        "korvane_host_up{" + cafe + "} 0\n"
        "# HELP korvane_host_rtt_seconds Round trip of the host's last answered echo exchange.\n"
        "# TYPE korvane_host_rtt_seconds gauge\n"
        "korvane_host_rtt_seconds{" + gw + "} 0.003\n"
        "# HELP korvane_host_exchanges_total Echo exchanges with the host, by result.\n"
        "# TYPE korvane_host_exchanges_total counter\n"
        "korvane_host_exchanges_total{" + gw + ",result=\"answered\"} 4\n"
        "korvane_host_exchanges_total{" + gw + ",result=\"unanswered\"} 1\n"
        "korvane_host_exchanges_total{" + cafe + ",result=\"answered\"} 0\n"
        "korvane_host_exchanges_total{" + cafe + ",result=\"unanswered\"} 2\n"
        "korvane_host_exchanges_total{" + late + ",result=\"answered\"} 0\n"
        "korvane_host_exchanges_total{" + late + ",result=\"unanswered\"} 0\n"
        "# HELP korvane_host_last_turn_timestamp_seconds Unix time at which the host's last turn completed.\n"
        "# TYPE korvane_host_last_turn_timestamp_seconds gauge\n"
        "korvane_host_last_turn_timestamp_seconds{" + gw + "} 1700000000.25\n"
        "korvane_host_last_turn_timestamp_seconds{" + cafe + "} 1700000001\n"
        "# HELP korvane_cycles_total Ping cycles run to their end.\n"
        "# TYPE korvane_cycles_total counter\n"
        "korvane_cycles_total 2\n"
        "# HELP korvane_cycle_errors_total Ping cycles that ended in an error.\n"
        "# TYPE korvane_cycle_errors_total counter\n"
        "korvane_cycle_errors_total 1\n"
        "# HELP korvane_last_cycle_duration_seconds Duration of the last ping cycle.\n"
        "# TYPE korvane_last_cycle_duration_seconds gauge\n"
        "korvane_last_cycle_duration_seconds 0.5\n"
        "# HELP korvane_last_cycle_end_timestamp_seconds Unix time at which the last ping cycle ended.\n"
        "# TYPE korvane_last_cycle_end_timestamp_seconds gauge\n"
        "korvane_last_cycle_end_timestamp_seconds 1700000002.125\n"
        "# HELP korvane_last_cycle_hosts_reached Hosts whose turn the last ping cycle completed.\n"
        "# TYPE korvane_last_cycle_hosts_reached gauge\n"
        "korvane_last_cycle_hosts_reached 2\n"
        "# HELP korvane_hosts Hosts configured.\n"
        "# TYPE korvane_hosts gauge\n"
        "korvane_hosts 3\n"
        "# HELP korvane_alerts_total Alert sends, by result.\n"
        "# TYPE korvane_alerts_total counter\n"
        "korvane_alerts_total{result=\"sent\"} 3\n"
        "korvane_alerts_total{result=\"failed\"} 1\n"
        "# HELP korvane_build_info Korvane's version; always 1.\n"
        "# TYPE korvane_build_info gauge\n"
        "korvane_build_info{version=\"1.0.1.0\"} 1\n";
    EXPECT_EQ(metrics::MetricsExposition(state), expected);
}

// A gauge without a value yet is left out, because a 0 would read as a measurement; a counter
// truly starts at 0 and is written at once.
TEST(MetricsExposition, BeforeTheFirstCycleOnlyCountersConfigurationAndVersion) {
    metrics::TMetricsState state;
    state.Hosts = {metrics::THostMetrics{.Labels = metrics::HostLabels("gw", "10.0.0.1")}};
    const std::string text = metrics::MetricsExposition(state);
    // The leading line feed ties each match to the start of a sample line. Without it the names
    // would also be found in the HELP and TYPE lines, which are written even for a family with no
    // samples.
    for (const char* absent : {"\nkorvane_host_up", "\nkorvane_host_rtt_seconds", "\nkorvane_host_last_turn_timestamp",
                               "\nkorvane_last_cycle_duration_seconds", "\nkorvane_last_cycle_end_timestamp_seconds",
                               "\nkorvane_last_cycle_hosts_reached"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    for (const char* present : {"\nkorvane_cycles_total 0\n", "\nkorvane_cycle_errors_total 0\n", "\nkorvane_hosts 1\n",
                                "\n# TYPE korvane_host_up gauge\n", "\n# TYPE korvane_last_cycle_duration_seconds gauge\n",
                                "{name=\"gw\",host=\"10.0.0.1\",result=\"unanswered\"} 0\n"}) {
        EXPECT_NE(text.find(present), std::string::npos) << present;
    }
}

// [Parents]: the gauge follows korvane_host_up, a sample for each host
// reached; without relations (the fixture above) it is not written at all.
TEST(MetricsExposition, UnreachableGaugeOnlyWithParents) {
    // Neither gw nor web sets Up, so both show korvane_host_up 0, yet only web is marked
    // unreachable. This shows that the gauge follows its own flag and is not worked out from Up.
    metrics::TMetricsState state;
    metrics::THostMetrics gw{.Labels = metrics::HostLabels("gw", "10.0.0.1"), .Reached = true};
    metrics::THostMetrics web{.Labels = metrics::HostLabels("web", "10.0.0.5"), .Reached = true};
    web.Unreachable = true;
    state.Hosts = {gw, web, metrics::THostMetrics{.Labels = metrics::HostLabels("late", "10.0.0.9")}};
    state.UnreachableShown = true;
    const std::string text = metrics::MetricsExposition(state);
    // Starts at the last korvane_host_up sample and ends in the next family's HELP, which pins the
    // place of the gauge and proves that late, not yet reached, has a sample in neither family.
    const std::string expected =
        "korvane_host_up{name=\"web\",host=\"10.0.0.5\"} 0\n"
        "# HELP korvane_host_unreachable 1: the host answered none of its exchanges in its last completed turn, "
        "and neither did any of its parents ([Parents]), so it sent no alert of its own; 0 otherwise.\n"
        "# TYPE korvane_host_unreachable gauge\n"
        "korvane_host_unreachable{name=\"gw\",host=\"10.0.0.1\"} 0\n"
        "korvane_host_unreachable{name=\"web\",host=\"10.0.0.5\"} 1\n"
        "# HELP korvane_host_rtt_seconds ";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // Only the switch changes; web is still marked unreachable. The bare word is searched for, so
    // a leftover HELP or TYPE line would fail too.
    state.UnreachableShown = false;
    EXPECT_EQ(metrics::MetricsExposition(state).find("unreachable"), std::string::npos);
}

// PingCount: the echo families appear, the histogram cumulative over
// smokeping_prober's bounds; without PingCount none of them is written.
TEST(MetricsExposition, EchoFamiliesOnlyWithPingCount) {
    metrics::TMetricsState state;
    metrics::THostMetrics gw{.Labels = metrics::HostLabels("gw", "10.0.0.1"), .Reached = true};
    metrics::TEchoMetrics echoes;
    echoes.Requests = 3;
    echoes.Answered = 2;
    // Must come before the indexed writes below, which reach up to bucket 19.
    echoes.Buckets.resize(metrics::EchoRttBuckets);
    // Each bucket holds only its own echoes; the running total is made when the text is written.
    // Bounds double from 50 us, so bucket 19 ends at 50 us * 2^19 = 26.2144 s.
    echoes.Buckets[0] = 1;   // 50 us or less
    echoes.Buckets[19] = 1;  // up to 26.2144 s
    echoes.RttSumSeconds = 20;
    echoes.HasStatistics = true;
    // Times here are in microseconds and are written in seconds: a median of 500 becomes 5e-04 and
    // a jitter of 920 becomes 0.00092.
    echoes.Last = {.Sent = 3, .Received = 2, .MinUs = 40, .AvgUs = 500, .MedianUs = 500, .MaxUs = 960,
                   .MdevUs = 460, .JitterUs = 920};
    state.Hosts = {gw};
    // Echoes runs parallel to Hosts: the entry at an index belongs to the host at the same index.
    state.Echoes = {echoes};
    // Rendered with the echo data already in place, so it is QualityShown that hides the families,
    // not a lack of figures.
    const std::string plain = metrics::MetricsExposition(state);
    for (const char* absent : {"korvane_echo_", "stat=", "loss_ratio", "degraded"}) {
        EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
    }
    state.QualityShown = true;
    const std::string text = metrics::MetricsExposition(state);
    // The total stays 1 from 5e-05 through 13.1072, reaches 2 at 26.2144, and +Inf equals the
    // count. The le values are label text, compared as strings, so their spelling matters: 0.0001
    // stays in plain notation although a sample value of 0.0005 is written 5e-04.
    for (const char* present : {
             "korvane_host_rtt_seconds{name=\"gw\",host=\"10.0.0.1\",stat=\"median\"} 5e-04\n",
             "korvane_host_rtt_seconds{name=\"gw\",host=\"10.0.0.1\",stat=\"jitter\"} 0.00092\n",
             "\nkorvane_echo_requests_total{name=\"gw\",host=\"10.0.0.1\"} 3\n",
             "# TYPE korvane_echo_rtt_seconds histogram\n"
             "korvane_echo_rtt_seconds_bucket{name=\"gw\",host=\"10.0.0.1\",le=\"5e-05\"} 1\n"
             "korvane_echo_rtt_seconds_bucket{name=\"gw\",host=\"10.0.0.1\",le=\"0.0001\"} 1\n",
             "le=\"13.1072\"} 1\nkorvane_echo_rtt_seconds_bucket{name=\"gw\",host=\"10.0.0.1\",le=\"26.2144\"} 2\n"
             "korvane_echo_rtt_seconds_bucket{name=\"gw\",host=\"10.0.0.1\",le=\"+Inf\"} 2\n"
             "korvane_echo_rtt_seconds_sum{name=\"gw\",host=\"10.0.0.1\"} 20\n"
             "korvane_echo_rtt_seconds_count{name=\"gw\",host=\"10.0.0.1\"} 2\n",
             "\nkorvane_host_degraded{name=\"gw\",host=\"10.0.0.1\"} 0\n"}) {
        EXPECT_NE(text.find(present), std::string::npos) << present << "\n" << text;
    }
    // One of three requests went unanswered, and 1/3 has no finite decimal form, so only its first
    // digits are matched.
    EXPECT_NE(text.find("korvane_host_loss_ratio{name=\"gw\",host=\"10.0.0.1\"} 0.333"), std::string::npos) << text;
}

// A large list's text goes out as it is made: in pieces that together are
// the text built whole, none of them near the whole, with and without the
// echo families.
TEST(MetricsExposition, WrittenInPiecesThatMakeTheWholeText) {
    metrics::TMetricsState state;
    for (int i = 0; i < 3000; ++i) {
        // Dividing by 250 keeps each address part in range and every address distinct: host 2999
        // gets 10.0.11.249.
        metrics::THostMetrics host{.Labels = metrics::HostLabels("host" + std::to_string(i), "10.0." + std::to_string(i / 250) + "." +
                                                                              std::to_string(i % 250)),
                          .Reached = true, .Up = i % 3 != 0};
        host.Answered = static_cast<std::uint64_t>(i);
        metrics::TEchoMetrics echoes;
        // Every other host has statistics, so written and omitted samples alternate within a
        // family.
        echoes.HasStatistics = i % 2 == 0;
        echoes.Last = {.Sent = 3, .Received = 2, .MinUs = 40, .AvgUs = 500};
        state.Hosts.push_back(host);
        state.Echoes.push_back(echoes);
    }
    state.Cycles = 2;
    for (const bool quality : {false, true}) {
        state.QualityShown = quality;
        const std::string whole = metrics::MetricsExposition(state);
        std::string joined;
        std::size_t pieces = 0, largest = 0;
        // The piece is copied into joined during the call, so the test does not rely on the view
        // staying valid afterwards.
        metrics::WriteMetricsExposition(state, [&](std::string_view piece) {
            ++pieces;
            largest = std::max(largest, piece.size());
            joined.append(piece);
        });
        // Checks order and completeness together: a lost, repeated or swapped piece would change
        // the joined text.
        EXPECT_EQ(joined, whole);
        EXPECT_GT(pieces, 3u);
        EXPECT_LT(largest, 96u * 1024);
        // The exchange counters alone pass 400,000 bytes for 3000 hosts, so the fixed limit of
        // 98,304 bytes is the tighter one here; this relative limit would take over if the list
        // were made much shorter.
        EXPECT_LT(largest, whole.size() / 3);
    }
}

}  // namespace
