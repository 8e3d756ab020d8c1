// SPDX-License-Identifier: MIT
// The sequential cycle's exchange with the host in turn, and what a failure
// of it does with OnHostError=Continue.
#include "icmp/IdException.h"
#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpV6Echo.h"
#include "icmp/concurrent/HostResolver.h"
#include "service/Unit1.h"

#include <exception>
#include <mutex>

using icmp::concurrent::HostNeedsLookup;
using icmp::concurrent::OwnCopyOfLookupError;
using icmp::concurrent::THostResolver;

namespace service {

bool TKorvane::PingTurnHost(TPingTurn& turn) {
    const TTurnInProgress inProgress(*this, turn);
    if (!FSettings.ContinueOnHostError) return ExchangeWithTurnHost();
    try {
        return ExchangeWithTurnHost();
    } catch (const EIdSocketError& error) {
        if (FStopping) return false;
        HostFailed(turn, error.Message());
        return false;
    }
}

bool TKorvane::ExchangeWithTurnHost() {
    TIdIcmpClient& client = *ICMP;
    if (!HostNeedsLookup(client.Host)) {
        PingHost(client);
        return true;
    }
    // A resolver that never answers holds the system's look-up for its whole
    // time-out, which cannot be cut short: the stop leaves the look-up
    // behind instead of waiting for it.
    const THostResolver lookup({client.Host}, [this] {
        { const std::lock_guard lock(FCycleMutex); }
        FStopWake.notify_all();
    });
    {
        std::unique_lock lock(FCycleMutex);
        FStopWake.wait(lock, [&] { return FStopping.load() || lookup.Done() == 1; });
    }
    if (FStopping) return false;
    const THostResolver::TResult& result = lookup.Result(0);
    if (result.Error) {
        // As the client's own Ping fails: its request built (the sequence
        // number taken), then the look-up's error.
        client.BuildEchoRequest();
        std::rethrow_exception(OwnCopyOfLookupError(result.Error));
    }
    if (result.Target) {
        PingIPv6(client, result.Target->Peer, result.Target->Zone, false);
    } else {
        client.PingAddress(result.Address);
    }
    return true;
}

void TKorvane::HostFailed(TPingTurn& turn, std::string_view message) {
    turn.Failed = true;
    FMetrics.Exchange(false, 0);
    FStatusFeed.Exchange(false, 0);
    if (QualityEnabled()) {
        turn.Echoes.emplace_back(std::nullopt);
        FMetrics.Echo(std::nullopt);
    }
    // The failure line's opening, then the error's own text: the line says
    // which host, and reads as the error always read.
    std::string line = "Ping Error " + turn.Name + "(" + HostDisplayText(ICMP->Host) + ") ";
    line.append(message);
    WriteLog(line);
}

}  // namespace service
