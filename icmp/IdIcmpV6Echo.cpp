// SPDX-License-Identifier: MIT
#include "icmp/IdIcmpV6Echo.h"

#include "icmp/IdException.h"
#include "icmp/IdIcmpV6Message.h"
#include "icmp/IdIcmpV6Socket.h"
#include "icmp/IdStack.h"
#include "platform/PacketStamps.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace {

class TExchange {
public:
    // The filter goes on before anything is sent, so that not even the
    // request looping back is queued. Receive stamps only: send stamps on
    // the error queue would wake the wait with nothing to read, so the
    // request leaves from the client's sender where it has one.
    TExchange(TIdIcmpClient& client, std::span<const std::uint8_t> request)
        : FClient(client), FRequest(request) {
        FSocket.Open(std::span<const std::uint8_t, 2>(request.subspan(4, 2)));
        platform::StampReceives(FSocket.Socket());
    }

    void Send(const platform::TIcmpV6Peer& peer, TIdIcmpV6Socket* sender) {
        (sender != nullptr ? *sender : FSocket).Send(FRequest, peer);
        FPeer = peer.Address;
    }

    // As the IPv4 exchange waits (TIdIcmpClient::ReadReply): a queued answer
    // first, then waits within what is left of ReceiveTimeout until a message
    // answers; past the time-out the first one that does not ends the wait.
    TIdIcmpV6Received Wait() {
        using Clock = std::chrono::steady_clock;
        TIdIcmpV6Received got = Receive(true);
        if (!(got.Count == -1 && got.Error == ws::WsaEwouldblock) && EndsWait(got)) return got;
        const std::int32_t timeout = FClient.ReceiveTimeout;
        const Clock::time_point start = Clock::now();
        for (;;) {
            std::int32_t timeLeft = timeout;  // negative: as given (-2 has no limit)
            if (timeout >= 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                if (spent > timeout) return TIdIcmpV6Received{};
                timeLeft = static_cast<std::int32_t>(std::int64_t{timeout} - spent);
            }
            TIdSocketList ready{FSocket.Socket()};
            got = GlobalStack->SysSelect(&ready, nullptr, nullptr, timeLeft) == 1 ? Receive(false)
                                                                                   : TIdIcmpV6Received{};
            if (EndsWait(got)) return got;
        }
    }

    std::span<const std::uint8_t> Message(const TIdIcmpV6Received& got) {
        return FClient.ReplyBuffer().first(static_cast<std::size_t>(got.Count));
    }

private:
    TIdIcmpV6Received Receive(bool queuedOnly) { return FSocket.Receive(FClient.ReplyBuffer(), queuedOnly); }

    bool EndsWait(const TIdIcmpV6Received& got) {
        if (got.Count == -1) {
            if (got.Error != ws::WsaEmsgsize) GlobalStack->RaiseSocketError(got.Error);
            // Someone else's oversized message is skipped like any foreign one.
            if (icmpv6::AnswersRequest(FClient.ReplyBuffer(), FRequest)) GlobalStack->RaiseSocketError(ws::WsaEmsgsize);
            return false;
        }
        // From the address the request went to only: another process's
        // identifier may be the same.
        return got.Count == 0 || (icmpv6::AnswersRequest(Message(got), FRequest) &&
                                  icmpv6::AnsweredPeer(Message(got), got.From.Address) == FPeer);
    }

    TIdIcmpClient& FClient;
    std::span<const std::uint8_t> FRequest;
    TIdIcmpV6Socket FSocket;
    std::array<std::uint8_t, 16> FPeer{};
};

}  // namespace

std::optional<TIdIPv6Target> IPv6AddressTarget(const std::string& host) {
    std::optional<TIdIPv6Address> address = ParseIPv6Address(host);
    // A mapped IPv4 address goes the IPv4 way (ResolveHost gives its dotted form).
    if (!address || IsIPv4Mapped(*address)) return std::nullopt;
    return IPv6TargetOf(std::move(*address));
}

TIdIPv6Target IPv6TargetOf(TIdIPv6Address address) {
    TIdIPv6Target target{{address.Bytes, 0}, std::move(address.Zone)};
    if (!target.Zone.empty()) target.Peer.ScopeId = platform::IPv6ZoneIndex(target.Zone);
    return target;
}

bool IPv6NameTarget(const std::string& host, std::int32_t ipv4Error, platform::TIcmpV6Peer& peer) {
    // Only the name lookup fails with these numbers, before any socket.
    if (ipv4Error < ws::WsaHostNotFound || ipv4Error > ws::WsaNoData) return false;
    return platform::LookupIPv6Host(host, peer) == 0;
}

void PingIPv6(TIdIcmpClient& client, const platform::TIcmpV6Peer& peer, const std::string& zone,
              bool requestBuilt) {
    if (!requestBuilt) client.BuildEchoRequest();
    std::array<std::uint8_t, TIdIcmpClient::EchoRequestSize> bytes{};
    const std::span<const std::uint8_t> request = icmpv6::EchoRequestFrom(client.Request(), bytes);

    TExchange exchange(client, request);
    TIdIcmpV6Socket* sender = client.StampedSenderV6(std::span<const std::uint8_t, 2>(request.subspan(4, 2)));
    client.MarkSent();
    exchange.Send(peer, sender);
    const TIdIcmpV6Received got = exchange.Wait();

    TReplyStatus reply;
    if (got.Count == 0) {
        icmpv6::TimedOutReply(client.NextSequence(), reply);
    } else {
        DecodeIcmpV6Reply(exchange.Message(got), got, zone, reply);
        const std::optional<std::int64_t> sent =
            sender != nullptr ? TIdIcmpClient::SendStampOf(sender->Socket(), request) : std::nullopt;
        client.UseReceiveStamp(got.Stamp, reply, sent);
    }
    client.NotifyReply(reply);
    client.SetLastReply(reply);
}

void PingHost(TIdIcmpClient& client) {
    if (const std::optional<TIdIPv6Target> target = IPv6AddressTarget(client.Host)) {
        PingIPv6(client, target->Peer, target->Zone, false);
        return;
    }
    platform::TIcmpV6Peer peer;
    try {
        client.Ping();
        return;
    } catch (const EIdSocketError& e) {
        if (!IPv6NameTarget(client.Host, e.ErrorCode, peer)) throw;
    }
    // Outside the handler: the exchange and its reply handler run as any other.
    PingIPv6(client, peer, std::string(), true);
}
