// SPDX-License-Identifier: MIT
#pragma once
// Each host's running state between cycles (its state since when, its last
// 100 verdicts) and the snapshot made of it at the end of every cycle.
#include "history/History.h"
#include "web/StatusSnapshot.h"

#include <deque>
#include <memory>
#include <optional>

namespace web {

class TStatusBoard {
public:
    static constexpr std::size_t RecentTurns = 100;
    // Flapping as Nagios judges it: the state changes among the last 21
    // turns, the newer weighing more (0.8 to 1.2), as a percentage; a host
    // starts flapping above the high threshold and stops below the low one.
    static constexpr std::size_t FlapTurns = 21;
    static constexpr double FlapHigh = 20, FlapLow = 5;
    static double PercentStateChange(std::string_view recent);

    // Labels and addresses in the settings' code page.
    void Configure(const std::vector<std::string>& labels, const std::vector<std::string>& addresses,
                   bool historyKept);
    // A settings reload: the hosts now, each with its index in the list
    // before if the reload keeps it. A kept host keeps its state, since when
    // and recent turns; a new one starts empty; the cycle count goes on.
    std::shared_ptr<const TStatusSnapshot> Reconfigure(const std::vector<std::string>& labels,
                                                       const std::vector<std::string>& addresses,
                                                       const std::vector<std::optional<std::size_t>>& before,
                                                       const metrics::TMetricsState& metrics);
    // The turns the history holds from earlier runs, before this run's own.
    void Seed(const std::vector<std::vector<history::TRecentTurn>>& recent);
    std::shared_ptr<const TStatusSnapshot> CycleEnded(const history::TCycleRecord& record, const metrics::TMetricsState& metrics);
    std::shared_ptr<const TStatusSnapshot> Current() const { return FCurrent; }

private:
    std::shared_ptr<const TStatusSnapshot> Make(const metrics::TMetricsState& metrics) const;

    std::vector<TStatusHost> FHosts;
    std::uint64_t FCycles = 0;
    double FLastCycleEnd = 0;
    double FLastCycleSeconds = 0;
    bool FHistoryKept = false;
    std::shared_ptr<const TStatusSnapshot> FCurrent;
};

}  // namespace web
