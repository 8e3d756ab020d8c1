// SPDX-License-Identifier: MIT
// PingCount: a host's turn is a series of echo requests, PingSpacing apart
// whatever the replies, judged one by one in ICMPReply; its end writes the
// statistics of the series. A lost echo of a host that answered any other
// writes no failure line: its loss is in the summary line. A host that
// answered none writes one failure line with the count of its lost echoes,
// or, with LogDetail=Echoes, a line for every one of them.
#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpV6Echo.h"
#include "service/Unit1.h"

#include <chrono>
#include <mutex>

namespace service {

bool TKorvane::RunEchoSeries(TPingTurn& turn) {
    turn.Echoes.reserve(static_cast<std::size_t>(FSettings.PingCount));
    for (std::int32_t echo = 0; echo < FSettings.PingCount; ++echo) {
        if (echo > 0) {
            const auto due = ICMP->SentAt() + std::chrono::milliseconds(FSettings.PingSpacing);
            std::unique_lock lock(FCycleMutex);
            if (FStopWake.wait_until(lock, due, [this] { return FStopping.load(); })) return false;
        }
        const bool completed = PingTurnHost(turn);
        if (FStopping) return false;
        if (!completed) break;
    }
    return true;
}

void TKorvane::EndEchoSeries(TPingTurn& turn) {
    const quality::TEchoStatistics statistics = quality::EchoStatistics(turn.Echoes);
    turn.Failed = statistics.Received == 0;
    const std::string host = HostDisplayText(ICMP->Host);
    if (turn.Failed) {
        const std::string failure = "Ping Error " + turn.Name + "(" + host + ") No Reply or Packet Lost.";
        if (FSettings.LogEchoes) {
            for (std::int32_t i = 0; i < turn.HeldFailures; ++i) WriteLog(failure);
        } else if (turn.HeldFailures > 0) {
            WriteLog(failure + " (" + std::to_string(turn.HeldFailures) + " of " + std::to_string(turn.Echoes.size()) +
                     ")");
        }
    }
    WriteLog(quality::SummaryLine(turn.Name, host, statistics));
    if (turn.Host < FHostStatistics.size()) FHostStatistics[turn.Host] = statistics;
    FMetrics.Quality(statistics, HostDegraded(turn.Host));
}

bool TKorvane::HostDegraded(std::size_t host) const {
    if (host >= FHostStatistics.size() || host >= FHostThresholds.size()) return false;
    return FHostThresholds[host].Degraded(FHostStatistics[host]);
}

}  // namespace service
