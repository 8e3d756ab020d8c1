// SPDX-License-Identifier: MIT
#include "quality/LinkQuality.h"

namespace quality {

namespace {

// Builds the alert texts for a host's link state; both public functions differ only in the state
// word they pass to one shared formatter.
std::string QualityText(std::string_view label, std::string_view host, std::string_view state,
                        const TEchoStatistics& statistics) {
    std::string text(label);
    text.append("(").append(host).append(") ").append(state).append(": ");
    // Takes the rounded loss, so a single lost request never reads as 0%. With no answers the
    // average would print as 0.000 ms.
    text.append(std::to_string(statistics.ShownLossPercent())).append("% loss, rtt ");
    text.append(MillisecondsText(statistics.AvgUs)).append(" ms");
    return text;
}

}  // namespace

std::string DegradedText(std::string_view label, std::string_view host, const TEchoStatistics& statistics) {
    return QualityText(label, host, "degraded", statistics);
}

std::string WithinThresholdsText(std::string_view label, std::string_view host, const TEchoStatistics& statistics) {
    return QualityText(label, host, "within thresholds", statistics);
}

}  // namespace quality
