// SPDX-License-Identifier: MIT
#pragma once
// The service's results as Prometheus metrics, published after every cycle
// as a file in the text exposition format for a textfile collector
// (node_exporter's, windows_exporter's). The cycle reports what it sees
// through TMetrics; with no file configured every report returns at once.
#include "metrics/MetricsPublisher.h"
#include "metrics/MetricsText.h"
#include "settings/NameValueList.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

namespace metrics {

class TMetrics {
public:
    using TReporter = std::function<void(std::string_view text)>;

    // Takes the file and the hosts for this run and publishes the file once.
    // An empty path switches the metrics off. Failures to write the file go
    // to report (from the writer thread), one entry for each failed write.
    // track: the state is kept (for the status pages) even without a file.
    void Start(std::string path, const settings::TNameValueList& hosts, TReporter report, bool track = false);
    bool Enabled() const { return !FPath.empty(); }
    // A reload: the hosts now, each with the index it had before, if a
    // reload keeps it. A kept host keeps its figures, a new one starts
    // empty, a removed one leaves the file, and the cycle counters go on;
    // another file (or none before) starts afresh, as Start does. Kept
    // state for the status pages (track) stays kept, without a file too.
    void Reload(std::string path, const settings::TNameValueList& hosts,
                const std::vector<std::optional<std::size_t>>& before, TReporter report);
    // Called at the end of every counted cycle with the state and the
    // cycle's duration in seconds; raises nothing.
    using TCycleObserver = std::function<void(const TMetricsState& state, double seconds)>;
    void OnCycleEnd(TCycleObserver observer) { FObserver = std::move(observer); }

    // The cycle's reports: the host at that index of the host list begins
    // its turn, has an exchange judged, ends its turn with the verdict.
    void BeginTurn(std::size_t host);
    void Exchange(bool answered, double roundTripMs);
    void EndTurn(bool answered);
    // PingCount: one echo request of the host in turn (its round trip, or
    // nothing when lost), and the statistics of its series.
    void Echo(std::optional<std::int64_t> roundTripUs);
    void Quality(const quality::TEchoStatistics& statistics, bool degraded);
    void Alert(bool sent);
    // [Parents]: whether the file shows korvane_host_unreachable (set before
    // Start), and the host at that index cut off or not in this cycle.
    void ShowUnreachable(bool shown) { FShowUnreachable = shown; }
    // PingCount: whether the file shows the echo families (set before Start).
    void ShowQuality(bool shown) { FShowQuality = shown; }
    void Unreachable(std::size_t host, bool cutOff);
    // [Maintenance]: whether the file shows korvane_host_maintenance (set
    // before Start), and the end of the host's window this cycle, if any.
    void ShowMaintenance(bool shown) { FShowMaintenance = shown; }
    void Maintenance(std::size_t host, std::optional<std::int64_t> end);

    void BeginCycle();
    // Counts the cycle and publishes the file. Raises nothing: a failure to
    // publish is reported like a failed write of the file.
    void EndCycle(bool failed) noexcept;

    const TMetricsState& State() const { return FState; }
    // Waits until the file shows every publication so far (or its writing
    // has failed and been reported).
    void Flush();

private:
    std::string FPath;
    bool FTracking = false;
    bool FTrack = false;  // Start's track, which a reload keeps
    TCycleObserver FObserver;
    TMetricsState FState;
    TMetricsPublisher FPublisher;
    std::size_t FTurnHost = 0;
    bool FShowUnreachable = false;
    bool FShowQuality = false;
    bool FShowMaintenance = false;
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
    ~TMetricsCycle();  // raises nothing

    // The cycle ends in a caught error.
    void Failed() { FFailed = true; }

private:
    TMetrics& FMetrics;
    const std::atomic<bool>& FStopping;
    bool FFailed = false;
};

}  // namespace metrics
