// SPDX-License-Identifier: MIT
#pragma once
// What the pages show, as the cycle last left it: an immutable value that
// the cycle builds and hands over whole, so that the server never looks at
// anything the cycle is changing.
#include "history/HostTurn.h"
#include "metrics/MetricsText.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace web {

struct TStatusHost {
    std::string Label;    // UTF-8
    std::string Address;  // UTF-8, as the log shows it
    history::TVerdict State = history::TVerdict::None;
    double Since = 0;  // Unix time of the first turn in this state (0: unknown)
    double LastTurn = 0;
    std::uint32_t Sent = 0, Received = 0;  // of the last turn
    history::TRoundTripStats RoundTrip;             // of the last turn
    std::string Recent;  // the last turns' verdicts, oldest first, one char (the number) each
    double LimitRttMs = -1, LimitLossPercent = -1;  // of the last turn (negative: none)
    // The weighted share of state changes over the last turns, in percent,
    // and whether the host flaps by it (on above the high threshold, off
    // only below the low one).
    double StateChange = 0;
    bool Flapping = false;
};

struct TStatusSnapshot {
    metrics::TMetricsState Metrics;
    std::vector<TStatusHost> Hosts;     // in the order of the host list
    std::vector<std::size_t> Order;     // silent, degraded, flapping, then the rest; each by label
    std::map<std::string, std::size_t, std::less<>> ByLabel;
    std::size_t Silent = 0, Degraded = 0, CutOff = 0, Flapping = 0;
    std::uint64_t Cycles = 0;
    double LastCycleEnd = 0;
    double LastCycleSeconds = 0;
    bool HistoryKept = false;
};

}  // namespace web
