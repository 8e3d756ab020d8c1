// SPDX-License-Identifier: MIT
#pragma once
// When a host that answered counts as degraded: its average round trip
// reaches a limit, or its loss does. Each limit may be absent. Read from
// DegradedRtt and DegradedLoss, and per host from the section [Thresholds]
// as "rtt ms,loss %" where either part may be empty.
#include "quality/EchoStatistics.h"

#include <optional>
#include <string_view>

namespace quality {

struct TThresholds {
    std::optional<double> RttUs;        // average round trip, microseconds
    std::optional<double> LossPercent;  // lost requests, percent

    bool Any() const { return RttUs || LossPercent; }
    // A host with no answer is silent, never degraded.
    bool Degraded(const TEchoStatistics& statistics) const;

    bool operator==(const TThresholds&) const = default;
};

// A limit as written: a number of milliseconds or percent, decimals allowed;
// nothing for an empty, malformed or negative text.
std::optional<double> ThresholdNumber(std::string_view text);

// A host's own limits, "rtt ms,loss %": they replace DegradedRtt and
// DegradedLoss for that host as a whole, so an empty (or malformed) part is
// no limit of that kind, and a text without a comma a round trip alone.
TThresholds ThresholdsFromText(std::string_view text);

}  // namespace quality
