// SPDX-License-Identifier: MIT
#pragma once
// What the metrics file shows, and its text in the Prometheus text
// exposition format.
#include "quality/EchoStatistics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

// The round-trip histogram's upper bounds: 50 µs doubling, 20 buckets, up
// to 26.2144 s (those of smokeping_prober, so that its dashboards and loss
// rules carry over).
inline constexpr std::size_t EchoRttBuckets = 20;
double EchoRttBucketBound(std::size_t bucket);

// PingCount: one host's echoes and the statistics of its last cycle.
struct TEchoMetrics {
    std::uint64_t Requests = 0;
    // Not cumulative; made at the first answered echo, so that a list
    // without PingCount carries no room for them (empty: all 0).
    std::vector<std::uint64_t> Buckets;
    std::uint64_t Answered = 0;
    double RttSumSeconds = 0;
    bool HasStatistics = false;
    quality::TEchoStatistics Last{};
    bool Degraded = false;
};

// One configured host, as the metrics know it.
struct THostMetrics {
    std::string Labels;           // name="...",host="...", ready to print
    bool Reached = false;         // some turn of the host has completed
    bool Up = false;              // the last completed turn was answered
    bool HasRoundTrip = false;    // some exchange was answered
    double RoundTripSeconds = 0;  // of the last answered exchange
    std::uint64_t Answered = 0;
    std::uint64_t Unanswered = 0;
    double LastTurnTime = 0;  // Unix time
    bool Unreachable = false;  // cut off behind its parents ([Parents]) in its last turn
    bool Maintenance = false;     // in a maintenance window ([Maintenance]) this cycle
    double MaintenanceEnd = 0;    // Unix time at which that window ends
};

// Everything the file shows.
struct TMetricsState {
    std::vector<THostMetrics> Hosts;
    // PingCount: each host's echoes, by its index in Hosts. Empty without
    // it, so that neither the state nor the writer's copy of it carries
    // room for them.
    std::vector<TEchoMetrics> Echoes;
    std::uint64_t Cycles = 0;  // the last-cycle values below mean something once this is not 0
    std::uint64_t CycleErrors = 0;
    double LastCycleSeconds = 0;
    double LastCycleEndTime = 0;  // Unix time
    std::uint64_t LastCycleHostsReached = 0;
    std::uint64_t AlertsSent = 0;
    std::uint64_t AlertsFailed = 0;
    bool UnreachableShown = false;  // [Parents] has relations: korvane_host_unreachable is written
    bool QualityShown = false;      // PingCount: the echo and link-quality families are written
    bool MaintenanceShown = false;  // [Maintenance] has windows: korvane_host_maintenance is written

    // The echoes of the host at that index, or nothing when none are kept.
    const TEchoMetrics* EchoesOf(std::size_t host) const { return host < Echoes.size() ? &Echoes[host] : nullptr; }
};

// The labels of a host: texts of the settings file (in the code page of the
// process) become UTF-8, and backslash, double quote and line feed are
// escaped as the exposition format requires.
std::string HostLabels(std::string_view name, std::string_view host);

// The text exposition of the state: each family with its HELP and TYPE
// lines, then its samples. Samples that would mean nothing yet (a host not
// reached, a round trip never measured, a cycle never run) are left out.
// Written as it is made: sink takes it in pieces of some tens of kilobytes,
// in order, so that the whole text is never held (the file's writer).
using TMetricsSink = std::function<void(std::string_view piece)>;
void WriteMetricsExposition(const TMetricsState& state, const TMetricsSink& sink);
// The same text built whole, once, in a string sized for it up front (a
// body that is served many times).
std::string MetricsExposition(const TMetricsState& state);

}  // namespace metrics
