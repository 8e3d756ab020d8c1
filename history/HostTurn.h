// SPDX-License-Identifier: MIT
#pragma once
// What one cycle found for each host: the value the history keeps and the
// status pages show. Round trips are in milliseconds; with PingCount a turn
// holds several echoes, without it the one exchange that answered.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace history {

// The verdict on a host's turn. The numbers are stored in the history file.
enum class TVerdict : std::uint8_t { Answered = 0, Silent = 1, Degraded = 2, CutOff = 3, None = 255 };

// The round-trip figures of a set of echoes (empty: none answered).
struct TRoundTripStats {
    bool Any = false;
    double Min = 0, Median = 0, Average = 0, Max = 0;
};
// Figures of round trips sorted in ascending order.
TRoundTripStats Summarize(std::span<const double> sortedMs);

struct THostTurn {
    TVerdict Verdict = TVerdict::None;  // None: the host had no turn in this cycle
    double Time = 0;                    // Unix time of the turn's end
    std::uint32_t Sent = 0;
    std::uint32_t Received = 0;
    std::vector<double> RoundTripsMs;  // sorted
    // PingCount: the limits that judged the turn degraded or not, average
    // round trip in milliseconds and loss in percent (negative: none).
    // Shown on the pages; the history does not keep them.
    double LimitRttMs = -1, LimitLossPercent = -1;
    // In a maintenance window ([Maintenance]) that ends then (Unix time);
    // 0: not. Such a turn counts for no uptime.
    double MaintenanceEnd = 0;
};

struct TCycleRecord {
    double Time = 0;     // Unix time of the cycle's end
    double Seconds = 0;  // how long it ran
    std::vector<THostTurn> Hosts;  // in the order of the host list
};

// The verdict's name in pages and the JSON interface.
const char* VerdictName(TVerdict verdict);

}  // namespace history
