// SPDX-License-Identifier: MIT
#include "history/HostTurn.h"

namespace history {

// Reduces a turn's round trips, which must be sorted ascending, to summary figures, and names
// verdicts for display; an empty list leaves Any unset.
TRoundTripStats Summarize(std::span<const double> sortedMs) {
    TRoundTripStats stats;
    if (sortedMs.empty()) return stats;
    stats.Any = true;
    stats.Min = sortedMs.front();
    stats.Max = sortedMs.back();
    const std::size_t half = sortedMs.size() / 2;
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
    stats.Median = sortedMs.size() % 2 ? sortedMs[half] : (sortedMs[half - 1] + sortedMs[half]) / 2;
    double sum = 0;
    for (double value : sortedMs) sum += value;
    stats.Average = sum / static_cast<double>(sortedMs.size());
    return stats;
}

const char* VerdictName(TVerdict verdict) {
    switch (verdict) {
        case TVerdict::Answered: return "up";
        case TVerdict::Silent: return "silent";
        case TVerdict::Degraded: return "degraded";
        case TVerdict::CutOff: return "cut off";
        // None and numbers outside the enum end as "unknown".
        case TVerdict::None: break;
    }
    return "unknown";
}

}  // namespace history
