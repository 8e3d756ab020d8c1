// SPDX-License-Identifier: MIT
// Recording the cycle's results for the metrics file, and handing them to
// the writer. Nothing here raises for the file: the cycle, the log and the
// timer go on whatever happens to it. The end of a cycle raises nothing at
// all: it runs in a destructor, also while the cycle's own error unwinds.
#include "metrics/Metrics.h"

#include "icmp/IdIPv6Address.h"
#include "platform/WallClock.h"

namespace metrics {

// Keeps counters for each host and for the cycles in FState, and hands that state to FPublisher to
// be written. Start lays out one slot per host in list order, and BeginTurn selects the slot that
// Exchange, EndTurn, Echo and Quality then update. TMetricsCycle ties BeginCycle and EndCycle to a
// scope; EndCycle completes the totals, publishes them and calls the observer. While FTracking is
// false the recording calls do nothing, and a host index past the list is ignored.
void TMetrics::Start(std::string path, const settings::TNameValueList& hosts, TReporter report, bool track) {
    FPath = std::move(path);
    FState = {};
    FTrack = track;
    // Without a file the counters can still run, for the observer in EndCycle.
    FTracking = Enabled() || track;
    if (!FTracking) return;
    FState.UnreachableShown = FShowUnreachable;
    FState.QualityShown = FShowQuality;
    FState.MaintenanceShown = FShowMaintenance;
    FState.Hosts.reserve(hosts.Count());
    for (const settings::TNameValueList::Entry& entry : hosts) {
        FState.Hosts.push_back({.Labels = HostLabels(entry.name, HostDisplayText(entry.value))});
    }
    // Left empty otherwise, which makes the bounds checks in Echo and Quality turn those calls
    // into no-ops.
    if (FShowQuality) FState.Echoes.resize(hosts.Count());
    if (!Enabled()) return;
    FPublisher.Configure(FPath, std::move(report));
    FPublisher.Publish(FState);
}

void TMetrics::Reload(std::string path, const settings::TNameValueList& hosts,
                      const std::vector<std::optional<std::size_t>>& before, TReporter report) {
    // Another path, or no tracking so far, starts all counters from zero.
    if (!FTracking || path != FPath) {
        Start(std::move(path), hosts, std::move(report), FTrack);
        return;
    }
    std::vector<THostMetrics> now;
    now.reserve(hosts.Count());
    // The echoes of kept hosts go on wherever the file shows them, now or
    // still from before.
    const bool echoes = FShowQuality || FState.QualityShown;
    std::vector<TEchoMetrics> nowEchoes;
    if (echoes) nowEchoes.reserve(hosts.Count());
    for (std::size_t i = 0; i < hosts.Count(); ++i) {
        // before[i] is the old slot of new host i. With before = {1, none}, the first host goes on
        // with old slot 1's counters and the second starts at zero.
        const std::optional<std::size_t> old = i < before.size() ? before[i] : std::nullopt;
        now.push_back(old && *old < FState.Hosts.size() ? FState.Hosts[*old] : THostMetrics{});
        // Labels are rebuilt even for a kept host, since its name or display text may have
        // changed.
        now.back().Labels = HostLabels(hosts[i].name, HostDisplayText(hosts[i].value));
        if (echoes) nowEchoes.push_back(old && *old < FState.Echoes.size() ? FState.Echoes[*old] : TEchoMetrics{});
    }
    // Replaced only after both new lists are complete, so an exception while building them leaves
    // the old state whole.
    FState.Hosts = std::move(now);
    FState.Echoes = std::move(nowEchoes);
    FState.UnreachableShown = FShowUnreachable;
    FState.MaintenanceShown = FShowMaintenance;
    if (!Enabled()) return;
    FPublisher.Configure(FPath, std::move(report));
    FPublisher.Publish(FState);
}

void TMetrics::BeginTurn(std::size_t host) { FTurnHost = host; }

void TMetrics::Exchange(bool answered, double roundTripMs) {
    if (!FTracking || FTurnHost >= FState.Hosts.size()) return;
    THostMetrics& host = FState.Hosts[FTurnHost];
    if (answered) {
        ++host.Answered;
        host.HasRoundTrip = true;
        // Only the latest answer's time is kept, in seconds: 12.5 ms becomes 0.0125. An unanswered
        // exchange leaves it as it was.
        host.RoundTripSeconds = roundTripMs / 1000.0;
    } else {
        ++host.Unanswered;
    }
}

void TMetrics::EndTurn(bool answered) {
    if (!FTracking || FTurnHost >= FState.Hosts.size()) return;
    THostMetrics& host = FState.Hosts[FTurnHost];
    // Reached means that a turn was completed, answered or not; Up holds its outcome.
    host.Reached = true;
    host.Up = answered;
    host.LastTurnTime = platform::UnixTimeNow();
    ++FReachedThisCycle;
}

void TMetrics::Echo(std::optional<std::int64_t> roundTripUs) {
    if (!FTracking || FTurnHost >= FState.Echoes.size()) return;
    TEchoMetrics& echoes = FState.Echoes[FTurnHost];
    ++echoes.Requests;
    // A lost echo has already been counted in Requests, so the losses are Requests minus Answered.
    if (!roundTripUs) return;
    const double seconds = static_cast<double>(*roundTripUs) / 1e6;
    ++echoes.Answered;
    echoes.RttSumSeconds += seconds;
    // Allocates on the first answered echo; later calls find the size unchanged and keep the
    // counts.
    echoes.Buckets.resize(EchoRttBuckets);
    for (std::size_t i = 0; i < EchoRttBuckets; ++i) {
        // Counts in the first bucket that fits and in no other, so the buckets are not cumulative.
        // A time above the last bound enters none, yet still counts in Answered and the sum.
        if (seconds <= EchoRttBucketBound(i)) {
            ++echoes.Buckets[i];
            break;
        }
    }
}

void TMetrics::Quality(const quality::TEchoStatistics& statistics, bool degraded) {
    if (!FTracking || FTurnHost >= FState.Echoes.size()) return;
    TEchoMetrics& echoes = FState.Echoes[FTurnHost];
    echoes.HasStatistics = true;
    echoes.Last = statistics;
    echoes.Degraded = degraded;
}

void TMetrics::Alert(bool sent) {
    if (!FTracking) return;
    ++(sent ? FState.AlertsSent : FState.AlertsFailed);
}

void TMetrics::Unreachable(std::size_t host, bool cutOff) {
    if (!FTracking || host >= FState.Hosts.size()) return;
    FState.Hosts[host].Unreachable = cutOff;
}

void TMetrics::Maintenance(std::size_t host, std::optional<std::int64_t> end) {
    if (!FTracking || host >= FState.Hosts.size()) return;
    FState.Hosts[host].Maintenance = end.has_value();
    // Set to 0 when maintenance ends, so no old end time lingers.
    FState.Hosts[host].MaintenanceEnd = end ? static_cast<double>(*end) : 0;
}

void TMetrics::BeginCycle() {
    if (!FTracking) return;
    FReachedThisCycle = 0;
    // A steady clock keeps the measured duration right when the system time is changed.
    FCycleStart = std::chrono::steady_clock::now();
}

void TMetrics::EndCycle(bool failed) noexcept {
    if (!FTracking) return;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - FCycleStart;
    // The totals are updated before publishing, so the file includes the cycle that has just
    // ended.
    ++FState.Cycles;
    if (failed) ++FState.CycleErrors;
    FState.LastCycleSeconds = spent.count();
    FState.LastCycleEndTime = platform::UnixTimeNow();
    FState.LastCycleHostsReached = FReachedThisCycle;
    // The copy for the writer needs memory; without it this cycle's file is
    // skipped and the next cycle's shows its count.
    if (Enabled()) {
        try {
            FPublisher.Publish(FState);
        } catch (...) {
            FPublisher.ReportCurrentFailure();
        }
    }
    // Runs with or without a file. The observer must not throw: this function is noexcept, and an
    // escaping exception would end the process.
    if (FObserver) FObserver(FState, spent.count());
}

void TMetrics::Flush() { FPublisher.Flush(); }

TMetricsCycle::TMetricsCycle(TMetrics& metrics, const std::atomic<bool>& stopping)
    : FMetrics(metrics), FStopping(stopping) {
    FMetrics.BeginCycle();
}

TMetricsCycle::~TMetricsCycle() {
    // A cycle cut short by a stop is neither counted nor published.
    if (!FStopping) FMetrics.EndCycle(FFailed);
}

}  // namespace metrics
