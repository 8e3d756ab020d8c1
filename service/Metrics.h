#pragma once
// The service's results as Prometheus metrics, published after every cycle
// as a file in the text exposition format for a textfile collector
// (node_exporter's, windows_exporter's). The cycle reports what it sees
// through TMetrics; with no file configured every report returns at once.
#include "service/NameValueList.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
};

// Everything the file shows.
struct TMetricsState {
    std::vector<THostMetrics> Hosts;
    std::uint64_t Cycles = 0;  // the last-cycle values below mean something once this is not 0
    std::uint64_t CycleErrors = 0;
    double LastCycleSeconds = 0;
    double LastCycleEndTime = 0;  // Unix time
    std::uint64_t LastCycleHostsReached = 0;
    std::uint64_t AlertsSent = 0;
    std::uint64_t AlertsFailed = 0;
};

// The labels of a host: texts of the settings file (in the code page of the
// process) become UTF-8, and backslash, double quote and line feed are
// escaped as the exposition format requires.
std::string HostLabels(std::string_view name, std::string_view host);

// The text exposition of the state: each family with its HELP and TYPE
// lines, then its samples. Samples that would mean nothing yet (a host not
// reached, a round trip never measured, a cycle never run) are left out.
std::string MetricsExposition(const TMetricsState& state);

class TMetrics {
public:
    using TReporter = std::function<void(std::string_view text)>;

    // Takes the file and the hosts for this run and publishes the file once.
    // An empty path switches the metrics off. Failures to write the file go
    // to report, one entry for each failed publication.
    void Start(std::string path, const TNameValueList& hosts, TReporter report);
    bool Enabled() const { return !FPath.empty(); }

    // The cycle's reports: the host at that index of the host list begins
    // its turn, has an exchange judged, ends its turn with the verdict.
    void BeginTurn(std::size_t host);
    void Exchange(bool answered, std::int32_t roundTripMs);
    void EndTurn(bool answered);
    void Alert(bool sent);

    void BeginCycle();
    // Counts the cycle and publishes the file.
    void EndCycle(bool failed);

    const TMetricsState& State() const { return FState; }

private:
    void Publish();

    std::string FPath;
    TReporter FReport;
    TMetricsState FState;
    std::size_t FTurnHost = 0;
    std::uint64_t FReachedThisCycle = 0;
    std::chrono::steady_clock::time_point FCycleStart;
};

// The span of one cycle: its end, on whatever path the cycle leaves, counts
// the cycle and publishes the file. A cycle that the stop cuts short counts
// for nothing and leaves the file as it is.
class TMetricsCycle {
public:
    TMetricsCycle(TMetrics& metrics, const std::atomic<bool>& stopping);
    TMetricsCycle(const TMetricsCycle&) = delete;
    TMetricsCycle& operator=(const TMetricsCycle&) = delete;
    ~TMetricsCycle();

    // The cycle ends in a caught error.
    void Failed() { FFailed = true; }

private:
    TMetrics& FMetrics;
    const std::atomic<bool>& FStopping;
    bool FFailed = false;
};
