// SPDX-License-Identifier: MIT
// RunConcurrentCycle: the cycle with Parallel above 1. The exchanges run side
// by side (ConcurrentCycle.h); each host's turn is then judged, in list
// order, by the code the sequential cycle runs: BeginHostTurn, JudgeReply for
// each exchange, EndHostTurn, and an exchange's exception raised where the
// sequential cycle's Ping would have raised it.
#include "platform/Exception.h"
#include "icmp/concurrent/HostError.h"
#include "service/Unit1.h"

#include <exception>

using icmp::concurrent::IsHostError;
using icmp::concurrent::TConcurrentCycle;
using icmp::concurrent::TConcurrentSettings;
using icmp::concurrent::TExchangeOutcome;

namespace service {

bool TKorvane::RunConcurrentCycle() {
    icmp::concurrent::TConcurrentCycle::THandlers handlers;
    handlers.Answers = &TKorvane::AnswersHost;
    // The turns are judged one after the other: one turn at a time.
    TPingTurn turn;
    handlers.BeginTurn = [this, &turn](std::size_t host) { turn = BeginHostTurn(host); };
    handlers.Exchange = [this, &turn](TExchangeOutcome& outcome) {
        // The numbers the sequential client would have given the exchanges:
        // one per exchange, in list order, counted across cycles.
        const std::uint16_t sequence = FLoggedSequence++;
        if (outcome.Error) {
            if (!FSettings.ContinueOnHostError || !IsHostError(outcome.Error)) std::rethrow_exception(outcome.Error);
            try {
                std::rethrow_exception(outcome.Error);
            } catch (const Exception& error) {
                HostFailed(turn, error.Message());
            }
            return;
        }
        TReplyStatus& reply = outcome.Reply;
        if (reply.Status == TReplyKind::rkTimedOut) {
            reply.Sequence = static_cast<std::uint16_t>(sequence + 1);
        } else if (reply.Status == TReplyKind::rkEcho && reply.MessageType == 0) {
            reply.Sequence = sequence;
        }
        // The round trip the cycle measured, from the system's stamps.
        JudgeReply(turn, reply, outcome.RoundTripUs);
    };
    handlers.EndTurn = [this, &turn] { EndHostTurn(turn); };

    const icmp::concurrent::TConcurrentSettings settings{FSettings.Parallel,    FSettings.PingRate,       FSettings.PingTimeout,
                                       FSettings.PingRetryTimes, FSettings.PingCount,   FSettings.PingSpacing,
                                       FSettings.ContinueOnHostError};
    return FConcurrentCycle.Run(*FHosts, FHostTargets, settings, FStopping, handlers);
}

}  // namespace service
