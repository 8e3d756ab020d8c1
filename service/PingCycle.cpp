// SPDX-License-Identifier: MIT
// The ping cycle: one tick of Timer1 pings every host in list order, judges
// each exchange in ICMPReply, and alerts for a host that answered none.
#include "service/CycleGuard.h"
#include "service/Unit1.h"

#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpV6Echo.h"
#include "platform/ExceptionText.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>

namespace service {

namespace {

// One line per reply: printf's format parsing would cost more than the
// numbers themselves.
void AppendDecimal(std::string& line, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    line.append(digits, end);
}

// Re-arms Timer1 on every way out of a cycle, whatever it throws, unless
// the stop has begun. Arming never allocates (platform/Timer.h), so this
// holds also when memory has run out.
class TimerRearm {
public:
    TimerRearm(TTimer& timer, const std::atomic<bool>& stopping) : FTimer(timer), FStopping(stopping) {}
    TimerRearm(const TimerRearm&) = delete;
    TimerRearm& operator=(const TimerRearm&) = delete;
    ~TimerRearm() {
        if (!FStopping) FTimer.SetEnabled(true);
    }

private:
    TTimer& FTimer;
    const std::atomic<bool>& FStopping;
};

}  // namespace

void TKorvane::Timer1Timer(TObject*) {
    TCycleGuard guard(*this);
    if (!guard.Enter()) return;
    metrics::TMetricsCycle metrics(FMetrics, FStopping);

    Timer1->SetEnabled(false);
    const TimerRearm rearm(*Timer1, FStopping);
    ICMP->OnReply = [this](TComponent* sender, const TReplyStatus& status) { ICMPReply(sender, status); };
    ICMP->ReceiveTimeout = FSettings.PingTimeout;

    try {
        BeginMaintenanceCycle();
        if (FSettings.Parallel > 1) {
            if (!RunConcurrentCycle()) return;
        } else {
            for (std::size_t i = 0; i < FHosts->Count(); ++i) {
                TPingTurn turn = BeginHostTurn(i);
                if (QualityEnabled()) {
                    if (!RunEchoSeries(turn)) return;
                    EndHostTurn(turn);
                    continue;
                }
                for (std::int32_t exchange = 0; exchange < FSettings.PingRetryTimes; ++exchange) {
                    const bool completed = PingTurnHost(turn);
                    // A stop cancelled the wait: the exchange says nothing about the host.
                    if (FStopping) return;
                    if (!completed || !turn.Failed) break;
                }
                EndHostTurn(turn);
            }
        }
    } catch (...) {
        // Whatever was thrown (the system's exceptions, no memory, a system
        // error, an object of any type) ends the cycle the same way. When
        // the log cannot take the text either, that exception leaves the
        // handler for the main loop, which reports it to the event log;
        // the timer is re-armed all the same.
        if (FStopping) return;
        metrics.Failed();
        WriteLog(platform::CurrentExceptionText());
        // Hosts whose parents the error kept from their turn.
        AlertHeldTurns();
    }
}

TPingTurn TKorvane::BeginHostTurn(std::size_t host) {
    TPingTurn turn;
    turn.Host = host;
    turn.Name = (*FHosts)[host].name;
    // The entry's own value: the names are unique without regard to case, so
    // a look-up by name (a scan of the list per host) could find no other.
    ICMP->Host = (*FHosts)[host].value;
    FMetrics.BeginTurn(host);
    FStatusFeed.BeginTurn(host);
    return turn;
}

void TKorvane::EndHostTurn(TPingTurn& turn) {
    if (QualityEnabled()) EndEchoSeries(turn);
    FMetrics.EndTurn(!turn.Failed);
    if (QualityEnabled()) {
        FStatusFeed.EndSeries(!turn.Failed, HostDegraded(turn.Host), turn.Echoes,
                              turn.Host < FHostThresholds.size() ? FHostThresholds[turn.Host] : quality::TThresholds{});
    } else {
        FStatusFeed.EndTurn(!turn.Failed);
    }
    AlertHostTurn(turn);
}

bool TKorvane::AnswersHost(const TReplyStatus& AReplyStatus) {
    return AReplyStatus.ReceivedBytes > 71 && AReplyStatus.Status == TReplyKind::rkEcho &&
           AReplyStatus.MessageType == 0;
}

void TKorvane::ICMPReply(TComponent*, const TReplyStatus& AReplyStatus) {
    if (FTurn) JudgeReply(*FTurn, AReplyStatus);
}

void TKorvane::JudgeReply(TPingTurn& turn, const TReplyStatus& AReplyStatus,
                          std::optional<std::int64_t> exchangeRoundTripUs) {
    if (FStopping) return;
    const char* sep = AReplyStatus.RoundTripMs != 0 ? "=" : "<1";
    // Only this exchange's echo reply answers the host; an unreachable or
    // time-exceeded message from a router never makes a dead host look alive.
    if (AnswersHost(AReplyStatus)) {
        turn.Failed = false;
        // The concurrent cycle's round trip is the system's own, to the
        // microsecond; the log line shows it in whole milliseconds.
        const std::optional<std::int64_t> measuredUs = exchangeRoundTripUs ? exchangeRoundTripUs : ICMP->RoundTripUs();
        const double roundTripMs = measuredUs ? static_cast<double>(*measuredUs) / 1000.0
                                              : static_cast<double>(AReplyStatus.RoundTripMs);
        FMetrics.Exchange(true, roundTripMs);
        FStatusFeed.Exchange(true, roundTripMs);
        if (QualityEnabled()) {
            const std::int64_t roundTripUs =
                measuredUs ? *measuredUs
                                     : std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - ICMP->SentAt())
                                           .count();
            turn.Echoes.emplace_back(roundTripUs);
            FMetrics.Echo(roundTripUs);
        }
        if (FSettings.LogDetail) {
            std::string& line = FReplyText;
            line.clear();
            line.append(turn.Name).append("(").append(AReplyStatus.SourceAddress).append("): bytes=");
            AppendDecimal(line, AReplyStatus.ReceivedBytes);
            line.append(" time").append(sep);
            AppendDecimal(line, AReplyStatus.RoundTripMs);
            line.append(" ms TTL=");
            AppendDecimal(line, AReplyStatus.Ttl);
            line.append(" icmp_seq=");
            AppendDecimal(line, AReplyStatus.Sequence);
            WriteLog(line);
        }
        return;
    }
    FMetrics.Exchange(false, 0);
    FStatusFeed.Exchange(false, 0);
    if (QualityEnabled()) {
        turn.Echoes.emplace_back(std::nullopt);
        FMetrics.Echo(std::nullopt);
        // Judged at the end of the series: a host that answered any echo is
        // not silent, and its losses show in the summary line.
        ++turn.HeldFailures;
        return;
    }
    turn.Failed = true;
    WriteLog("Ping Error " + turn.Name + "(" + HostDisplayText(ICMP->Host) + ") No Reply or Packet Lost.");
}

}  // namespace service
