// SPDX-License-Identifier: MIT
#pragma once
// Link quality, as the service sees it: the statistics of a host's echo
// requests in a cycle (EchoStatistics.h), when they make it degraded
// (Thresholds.h), and when its verdicts count for the alerts
// (VerdictStreaks.h). Plain values with no knowledge of the service.
#include "quality/EchoStatistics.h"
#include "quality/Thresholds.h"
#include "quality/VerdictStreaks.h"

#include <string>

namespace quality {

// The alert text of a degraded host, and of one back within its limits:
// "gw(10.0.0.1) degraded: 12% loss, rtt 230.500 ms".
std::string DegradedText(std::string_view label, std::string_view host, const TEchoStatistics& statistics);
std::string WithinThresholdsText(std::string_view label, std::string_view host, const TEchoStatistics& statistics);

}  // namespace quality
