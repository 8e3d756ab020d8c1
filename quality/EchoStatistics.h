// SPDX-License-Identifier: MIT
#pragma once
// The link quality of one host in one cycle, from the round trips of its
// echo requests: how many went out and came back, the loss, and the round
// trip's minimum, average, median, maximum, spread (population standard
// deviation) and jitter (mean absolute difference of consecutive answered
// round trips). Everything is in microseconds; only the texts show
// milliseconds. A plain value: the log, the alerts, the metrics and a
// history store all read the same numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quality {

struct TEchoStatistics {
    std::uint32_t Sent = 0;
    std::uint32_t Received = 0;
    // The round-trip figures mean something only when Received is not 0.
    double MinUs = 0;
    double AvgUs = 0;
    double MedianUs = 0;
    double MaxUs = 0;
    double MdevUs = 0;
    double JitterUs = 0;  // 0 with fewer than two answers

    // Lost requests as a percentage of those sent (0 when none went out).
    double LossPercent() const;
    // The loss as the texts show it: a whole number, never 0 when some
    // request was lost nor 100 when some was answered.
    std::uint32_t ShownLossPercent() const;

    bool operator==(const TEchoStatistics&) const = default;
};

// The statistics of the requests of one cycle, in the order they were sent:
// each one's round trip in microseconds, or nothing when it went unanswered.
TEchoStatistics EchoStatistics(std::span<const std::optional<std::int64_t>> roundTripsUs);

// microseconds as milliseconds with three decimals: 230500 -> "230.500".
std::string MillisecondsText(double microseconds);

// The log's summary line of a host labelled label at host:
// "gw(10.0.0.1): 20 sent, 19 received, 5% loss, rtt min/avg/median/max/mdev =
// 0.310/0.520/0.480/1.200/0.150 ms, jitter 0.090 ms", or, with no answer,
// "gw(10.0.0.1): 20 sent, 0 received, 100% loss".
std::string SummaryLine(std::string_view label, std::string_view host, const TEchoStatistics& statistics);

}  // namespace quality
