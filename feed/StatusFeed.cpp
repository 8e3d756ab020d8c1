// SPDX-License-Identifier: MIT
// Gathering a cycle's turns for the history and the status pages. Nothing
// here raises into the cycle: a record that cannot be made is skipped.
#include "feed/StatusFeed.h"

#include "platform/AnsiText.h"
#include "platform/WallClock.h"

#include <algorithm>
#include <chrono>

namespace feed {

void TStatusFeed::Listen(const std::string& listen, const std::string& hostNames) {
    FServer.Stop();
    if (!listen.empty()) FServer.Listen(listen, hostNames);
}

void TStatusFeed::Start(const history::THistorySettings& history,
                        const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                        TReporter report) {
    FEnabled = false;
    FHostCount = labels.size();
    if (!history.Path.empty()) {
        // The file keeps labels as the pages show them.
        std::vector<std::string> utf8;
        for (const std::string& label : labels) utf8.push_back(platform::AnsiToUtf8(label));
        FHistory.Start(history, std::move(utf8), report);
        FEnabled = true;
        // The pages begin with each host's last state from the file, so
        // that a restart does not show every host unknown for an interval.
        if (FServer.Enabled()) FHistory.Flush();
    }
    if (FServer.Enabled()) {
        FServer.Start(labels, addresses, &FHistory);
        FEnabled = true;
    }
    // A turn's record per host only for the pages or the history.
    FCycle.Hosts = std::vector<history::THostTurn>(FEnabled ? FHostCount : 0);
}

void TStatusFeed::Reload(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                         const std::vector<std::optional<std::size_t>>& before, const metrics::TMetricsState& metrics) {
    FHostCount = labels.size();
    FCycle.Hosts = std::vector<history::THostTurn>(FEnabled ? FHostCount : 0);
    if (!FEnabled) return;
    std::vector<std::string> utf8;
    for (const std::string& label : labels) utf8.push_back(platform::AnsiToUtf8(label));
    FHistory.Reload(std::move(utf8));
    FServer.Reload(labels, addresses, before, metrics);
}

void TStatusFeed::Stop() { FServer.Stop(); }

void TStatusFeed::BeginTurn(std::size_t host) {
    if (!FEnabled || host >= FCycle.Hosts.size()) return;
    FTurnHost = host;
    FCycle.Hosts[host] = {};
}

void TStatusFeed::Exchange(bool answered, double roundTripMs) {
    if (!FEnabled || FTurnHost >= FCycle.Hosts.size()) return;
    history::THostTurn& turn = FCycle.Hosts[FTurnHost];
    ++turn.Sent;
    if (answered) {
        ++turn.Received;
        turn.RoundTripsMs.push_back(roundTripMs);
    }
}

void TStatusFeed::EndTurn(bool answered) {
    if (!FEnabled || FTurnHost >= FCycle.Hosts.size()) return;
    history::THostTurn& turn = FCycle.Hosts[FTurnHost];
    turn.Verdict = answered ? history::TVerdict::Answered : history::TVerdict::Silent;
    turn.Time = platform::UnixTimeNow();
    std::sort(turn.RoundTripsMs.begin(), turn.RoundTripsMs.end());
}

void TStatusFeed::EndSeries(bool answered, bool degraded, std::span<const std::optional<std::int64_t>> echoesUs,
                            const quality::TThresholds& limits) {
    if (!FEnabled || FTurnHost >= FCycle.Hosts.size()) return;
    history::THostTurn& turn = FCycle.Hosts[FTurnHost];
    turn.LimitRttMs = limits.RttUs ? *limits.RttUs / 1000.0 : -1;
    turn.LimitLossPercent = limits.LossPercent ? *limits.LossPercent : -1;
    turn.Sent = static_cast<std::uint32_t>(echoesUs.size());
    turn.Received = 0;
    turn.RoundTripsMs.clear();
    for (const std::optional<std::int64_t>& echo : echoesUs) {
        if (!echo) continue;
        ++turn.Received;
        turn.RoundTripsMs.push_back(static_cast<double>(*echo) / 1000.0);
    }
    EndTurn(answered);
    if (answered && degraded) turn.Verdict = history::TVerdict::Degraded;
}

void TStatusFeed::CycleEnded(const metrics::TMetricsState& metrics, double seconds) noexcept {
    if (!FEnabled) return;
    try {
        FCycle.Time = platform::UnixTimeNow();
        FCycle.Seconds = seconds;
        for (std::size_t i = 0; i < FCycle.Hosts.size() && i < metrics.Hosts.size(); ++i) {
            if (FCycle.Hosts[i].Verdict != history::TVerdict::None && metrics.Hosts[i].Unreachable) {
                FCycle.Hosts[i].Verdict = history::TVerdict::CutOff;
            }
            if (metrics.Hosts[i].Maintenance) FCycle.Hosts[i].MaintenanceEnd = metrics.Hosts[i].MaintenanceEnd;
        }
        FServer.CycleEnded(FCycle, metrics);
        FHistory.Record(FCycle);
    } catch (...) {
        // No memory for the copies: this cycle is missing from the pages
        // and the history; the next one is there.
    }
    for (history::THostTurn& turn : FCycle.Hosts) turn = {};
}

}  // namespace feed
