// SPDX-License-Identifier: MIT
#include "quality/EchoStatistics.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <vector>

namespace quality {

// Turns the round trips of one cycle into loss, spread and jitter figures and formats them as
// text. EchoStatistics fills a plain value in microseconds; the loss is not stored but derived
// from Sent and Received on demand, and SummaryLine converts the times to milliseconds as it
// writes them. Received must not exceed Sent, because their difference is taken unsigned.
double TEchoStatistics::LossPercent() const {
    if (Sent == 0) return 0;
    return 100.0 * static_cast<double>(Sent - Received) / static_cast<double>(Sent);
}

std::uint32_t TEchoStatistics::ShownLossPercent() const {
    const double loss = LossPercent();
    // With 1 of 1000 lost, 0.1 rounds to 0 and is raised to 1; with 999 lost, 99.9 rounds to 100
    // and is cut to 99.
    auto shown = static_cast<std::uint32_t>(std::lround(loss));
    // Rounding must not hide a lost request, nor call a host that answered
    // wholly silent.
    if (Received < Sent) shown = std::max<std::uint32_t>(shown, 1);
    if (Received > 0) shown = std::min<std::uint32_t>(shown, 99);
    if (Received == Sent) shown = 0;
    return shown;
}

TEchoStatistics EchoStatistics(std::span<const std::optional<std::int64_t>> roundTripsUs) {
    TEchoStatistics s;
    s.Sent = static_cast<std::uint32_t>(roundTripsUs.size());
    std::vector<double> answered;
    answered.reserve(roundTripsUs.size());
    for (const std::optional<std::int64_t>& rtt : roundTripsUs) {
        // Unanswered requests are dropped here, so the jitter compares neighbouring answers even
        // across a gap.
        if (rtt) answered.push_back(static_cast<double>(*rtt));
    }
    s.Received = static_cast<std::uint32_t>(answered.size());
    if (answered.empty()) return s;

    double sum = 0;
    double jitterSum = 0;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        sum += answered[i];
        if (i > 0) jitterSum += std::abs(answered[i] - answered[i - 1]);
    }
    const auto n = static_cast<double>(answered.size());
    s.AvgUs = sum / n;
    double squares = 0;
    for (const double rtt : answered) squares += (rtt - s.AvgUs) * (rtt - s.AvgUs);
    s.MdevUs = std::sqrt(squares / n);
    // n answers have n - 1 differences: 100, 300, 200 give (200 + 100) / 2 = 150. A single answer
    // keeps the default 0 and avoids a division by zero.
    if (answered.size() > 1) s.JitterUs = jitterSum / (n - 1);

    // Sorted last: the jitter needs the order of sending.
    std::sort(answered.begin(), answered.end());
    s.MinUs = answered.front();
    s.MaxUs = answered.back();
    const std::size_t middle = answered.size() / 2;
    // An even count has no middle element, so the two around the centre are averaged; the early
    // return above guarantees at least one answer.
    s.MedianUs = answered.size() % 2 != 0 ? answered[middle] : (answered[middle - 1] + answered[middle]) / 2;
    return s;
}

std::string MillisecondsText(double microseconds) {
    // Whatever the locale: the log reads the same everywhere.
    char text[48];
    // to_chars writes no terminating null, so the returned end pointer bounds the string.
    const auto end = std::to_chars(text, text + sizeof text, microseconds / 1000.0, std::chars_format::fixed, 3).ptr;
    return std::string(text, end);
}

std::string SummaryLine(std::string_view label, std::string_view host, const TEchoStatistics& statistics) {
    std::string line(label);
    line.append("(").append(host).append("): ");
    line.append(std::to_string(statistics.Sent)).append(" sent, ");
    line.append(std::to_string(statistics.Received)).append(" received, ");
    // With nothing received the line says 100 even when Sent is 0, where ShownLossPercent would
    // give 0.
    line.append(std::to_string(statistics.Received == 0 ? 100u : statistics.ShownLossPercent())).append("% loss");
    if (statistics.Received == 0) return line;
    line.append(", rtt min/avg/median/max/mdev = ");
    line.append(MillisecondsText(statistics.MinUs)).append("/");
    line.append(MillisecondsText(statistics.AvgUs)).append("/");
    line.append(MillisecondsText(statistics.MedianUs)).append("/");
    line.append(MillisecondsText(statistics.MaxUs)).append("/");
    line.append(MillisecondsText(statistics.MdevUs)).append(" ms, jitter ");
    line.append(MillisecondsText(statistics.JitterUs)).append(" ms");
    return line;
}

}  // namespace quality
