#include "icmp/IdIcmpV6Echo.h"

#include "icmp/IdException.h"
#include "icmp/IdIcmpV6Message.h"
#include "icmp/IdStack.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace {

constexpr std::int32_t HopLimit = 128;  // the IPv4 path's time to live
constexpr std::int32_t MessageTooLong = ws::WsaEmsgsize;
constexpr std::int32_t NothingQueued = ws::WsaEwouldblock;

// The exchange's socket: closed whichever way the exchange ends.
class TIcmpV6Binding {
public:
    TIcmpV6Binding() {
        std::int32_t error = 0;
        FSocket = platform::OpenIcmpV6Socket(error);
        if (FSocket != ws::InvalidSocket) return;
        // A system without IPv6 or without ICMPv6 raw sockets says so; any
        // other refusal (no right to open raw sockets) reads as the IPv4 one.
        constexpr std::int32_t ProtocolNotSupported = 10043;
        if (error == ws::WsaEafnosupport || error == ProtocolNotSupported) GlobalStack->RaiseSocketError(error);
        throw EIdInvalidSocket();
    }
    ~TIcmpV6Binding() { platform::CloseIcmpV6Socket(FSocket); }
    TIcmpV6Binding(const TIcmpV6Binding&) = delete;
    TIcmpV6Binding& operator=(const TIcmpV6Binding&) = delete;

    ws::TSocket Socket() const { return FSocket; }

private:
    ws::TSocket FSocket = ws::InvalidSocket;
};

// One received message and where it came from.
struct TReceived {
    std::int32_t Count = 0;  // 0: nothing in time
    std::int32_t Error = 0;  // with a count of -1
    platform::TIcmpV6Peer From;
    std::int32_t HopLimit = 0;
};

bool LinkLocal(const std::array<std::uint8_t, 16>& address) {
    return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
}

class TExchange {
public:
    // The filter goes on before anything is sent, so that not even the
    // request looping back is queued.
    TExchange(TIdIcmpClient& client, std::span<const std::uint8_t> request)
        : FClient(client), FRequest(request) {
        platform::AttachIcmpV6EchoFilter(FBinding.Socket(), std::span<const std::uint8_t, 2>(request.subspan(4, 2)));
    }

    void Send(const platform::TIcmpV6Peer& peer) {
        std::int32_t error = 0;
        const std::int32_t sent = platform::SendIcmpV6(FBinding.Socket(), FRequest, peer, HopLimit, error);
        if (sent == -1) {
            if (error == MessageTooLong) throw EIdPackageSizeTooBig();
            GlobalStack->RaiseSocketError(error);
        }
        if (sent != static_cast<std::int32_t>(FRequest.size())) throw EIdNotAllBytesSent();
    }

    // As the IPv4 exchange waits (TIdIcmpClient::ReadReply): a queued answer
    // first, then waits within what is left of ReceiveTimeout until a message
    // answers; past the time-out the first one that does not ends the wait.
    TReceived Wait() {
        using Clock = std::chrono::steady_clock;
        TReceived got = Receive(true);
        if (!(got.Count == -1 && got.Error == NothingQueued) && EndsWait(got)) return got;
        const std::int32_t timeout = FClient.ReceiveTimeout;
        const Clock::time_point start = Clock::now();
        for (;;) {
            std::int32_t timeLeft = timeout;  // negative: as given (-2 has no limit)
            if (timeout >= 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                if (spent > timeout) return TReceived{};
                timeLeft = static_cast<std::int32_t>(std::int64_t{timeout} - spent);
            }
            TIdSocketList ready{FBinding.Socket()};
            got = GlobalStack->SysSelect(&ready, nullptr, nullptr, timeLeft) == 1 ? Receive(false) : TReceived{};
            if (EndsWait(got)) return got;
        }
    }

    std::span<const std::uint8_t> Message(const TReceived& got) {
        return FClient.ReplyBuffer().first(static_cast<std::size_t>(got.Count));
    }

private:
    TReceived Receive(bool queuedOnly) {
        TReceived got;
        const auto buffer = FClient.ReplyBuffer();
        std::fill(buffer.begin(), buffer.end(), 0);
        got.Count = platform::ReceiveIcmpV6(FBinding.Socket(), buffer, queuedOnly, got.From, got.HopLimit, got.Error);
        return got;
    }

    bool EndsWait(const TReceived& got) {
        if (got.Count == -1) {
            if (got.Error != MessageTooLong) GlobalStack->RaiseSocketError(got.Error);
            // Someone else's oversized message is skipped like any foreign one.
            if (icmpv6::AnswersRequest(FClient.ReplyBuffer(), FRequest)) GlobalStack->RaiseSocketError(MessageTooLong);
            return false;
        }
        return got.Count == 0 || icmpv6::AnswersRequest(Message(got), FRequest);
    }

    TIdIcmpClient& FClient;
    std::span<const std::uint8_t> FRequest;
    TIcmpV6Binding FBinding;
};

}  // namespace

void PingIPv6(TIdIcmpClient& client, const platform::TIcmpV6Peer& peer, const std::string& zone,
              bool requestBuilt) {
    if (!requestBuilt) client.BuildEchoRequest();
    std::array<std::uint8_t, TIdIcmpClient::EchoRequestSize> bytes{};
    const std::span<const std::uint8_t> request = icmpv6::EchoRequestFrom(client.Request(), bytes);

    TExchange exchange(client, request);
    exchange.Send(peer);
    const TReceived got = exchange.Wait();

    TReplyStatus reply;
    if (got.Count == 0) {
        icmpv6::TimedOutReply(client.NextSequence(), reply);
    } else {
        const std::string source =
            IPv6AddressToText({got.From.Address, LinkLocal(got.From.Address) ? zone : std::string()});
        icmpv6::DecodeReply(exchange.Message(got), source, static_cast<std::uint8_t>(got.HopLimit), reply);
    }
    client.NotifyReply(reply);
    client.SetLastReply(reply);
}

void PingHost(TIdIcmpClient& client) {
    if (const std::optional<TIdIPv6Address> address = ParseIPv6Address(client.Host)) {
        platform::TIcmpV6Peer peer{address->Bytes, 0};
        if (!address->Zone.empty()) peer.ScopeId = platform::IPv6ZoneIndex(address->Zone);
        PingIPv6(client, peer, address->Zone, false);
        return;
    }
    platform::TIcmpV6Peer peer;
    try {
        client.Ping();
        return;
    } catch (const EIdSocketError& e) {
        // Only the name lookup fails with these numbers, before any socket.
        if (e.ErrorCode < ws::WsaHostNotFound || e.ErrorCode > ws::WsaNoData) throw;
        if (platform::LookupIPv6Host(client.Host, peer) != 0) throw;
    }
    // Outside the handler: the exchange and its reply handler run as any other.
    PingIPv6(client, peer, std::string(), true);
}
