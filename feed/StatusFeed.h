// SPDX-License-Identifier: MIT
#pragma once
// What the cycle tells the history (HistoryFile) and the status pages
// (HttpListen): each host's turn, its exchanges and verdict, gathered into
// one record per cycle and handed to both at the cycle's end. With neither
// setting every report returns at once.
#include "history/History.h"
#include "metrics/MetricsText.h"
#include "quality/Thresholds.h"
#include "web/StatusServer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

class TStatusFeed {
public:
    using TReporter = std::function<void(std::string_view text)>;

    // At the start, before the service runs: listens where HttpListen says
    // (nothing when it is empty), for requests naming it or one of
    // HttpHosts. Raises when it cannot: the start fails.
    void Listen(const std::string& listen, const std::string& hostNames);
    // Settings in the settings file's own text; labels and addresses of the
    // host list. Failures (history unusable) go to report.
    void Start(const history::THistorySettings& history, const std::vector<std::string>& labels,
               const std::vector<std::string>& addresses, TReporter report);
    bool Enabled() const { return FEnabled; }
    // A settings reload, between two cycles: the hosts now, each with its
    // index before if kept, and the metrics after their own reload. Kept
    // hosts keep their history and their state on the pages; new ones
    // start fresh; removed ones leave the pages. HttpListen and
    // HistoryFile stay as started.
    void Reload(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                const std::vector<std::optional<std::size_t>>& before, const metrics::TMetricsState& metrics);
    void Stop();

    void BeginTurn(std::size_t host);
    void Exchange(bool answered, double roundTripMs);
    void EndTurn(bool answered);
    // PingCount: the turn's end with its series of echoes (each one's round
    // trip in microseconds, or nothing when lost) and whether its
    // statistics make it degraded.
    void EndSeries(bool answered, bool degraded, std::span<const std::optional<std::int64_t>> echoesUs,
                   const quality::TThresholds& limits = {});
    // The cycle's end: cut-off hosts as the metrics have them.
    void CycleEnded(const metrics::TMetricsState& metrics, double seconds) noexcept;

private:
    history::THistory FHistory;
    web::TStatusServer FServer;
    bool FEnabled = false;
    history::TCycleRecord FCycle;
    std::size_t FTurnHost = 0;
    std::size_t FHostCount = 0;
};

}  // namespace feed
