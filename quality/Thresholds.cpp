// SPDX-License-Identifier: MIT
#include "quality/Thresholds.h"

#include <charconv>
#include <cmath>

namespace quality {

namespace {

// Reads the limits for round trip and loss from a text such as "200,10%" and judges a host's
// statistics against them. Either part may be missing or unreadable, which leaves that limit
// unset, and an unset limit never makes a host degraded.
std::string_view Trimmed(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool TThresholds::Degraded(const TEchoStatistics& statistics) const {
    if (statistics.Received == 0) return false;
    if (RttUs && statistics.AvgUs >= *RttUs) return true;
    // Compares the exact loss, not the shown one: 9.6% is shown as 10% but does not reach a limit
    // of 10.
    return LossPercent && statistics.LossPercent() >= *LossPercent;
}

std::optional<double> ThresholdNumber(std::string_view text) {
    text = Trimmed(text);
    if (!text.empty() && text.back() == '%') text = Trimmed(text.substr(0, text.size() - 1));
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The whole text must be consumed, so "1e3" or "10ms" is rejected; from_chars also accepts
    // "inf" and "nan", hence the finite check.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

TThresholds ThresholdsFromText(std::string_view text) {
    TThresholds result;
    const std::size_t comma = text.find(',');
    // Without a comma, substr takes the whole text as the round-trip limit. Milliseconds become
    // microseconds: 200 is stored as 200000.
    if (const std::optional<double> rtt = ThresholdNumber(text.substr(0, comma))) result.RttUs = *rtt * 1000.0;
    if (comma != std::string_view::npos) result.LossPercent = ThresholdNumber(text.substr(comma + 1));
    return result;
}

}  // namespace quality
