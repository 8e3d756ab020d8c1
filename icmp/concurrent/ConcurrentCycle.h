// SPDX-License-Identifier: MIT
#pragma once
// The concurrent cycle's exchanges: up to Parallel hosts with an exchange in
// flight on one shared raw socket, each host tried up to Tries times, one
// exchange after another, until a reply answers it. What each exchange came
// to is kept per host and handed on strictly in list order, a host's
// exchanges as soon as every host before it has been handed on in full, so
// that the caller can judge them with the very code of the sequential cycle.
// Hosts of both families share the cycle: IPv4 hosts the raw ICMP socket,
// IPv6 hosts (by the sequential cycle's family choice, icmp/IdIcmpV6Echo.h)
// one raw ICMPv6 socket, made only when the first IPv6 request goes out;
// one wait watches both.
//
// An exchange is answered only by what comes back from the address it was
// sent to, carries the identifier, the sequence and the cookie (8 bytes of
// the request's payload, EchoPacket.h) of that very exchange, and was taken
// within its own time-out: another process's replies, and late replies of
// an exchange already judged, answer nothing. Receiving runs on a thread of
// its own (ConcurrentReceiver.h); no more exchanges are in flight than the
// sockets' queues can hold replies for, so a burst never overflows them.
//
// Round trips and time-outs are the system's: a reply's receive stamp minus
// its request's send stamp, both taken by the system on one clock
// (platform/PacketStamps.h), and user-space stamps next to the calls only
// where the system gave none. An exchange expires only once its deadline has
// passed and everything that came before it has been taken and judged: a
// receiving thread that lags delays a verdict, it never makes one.
#include "icmp/EchoPacket.h"
#include "icmp/IdIcmpClient.h"
#include "icmp/IdIcmpV6Echo.h"
#include "icmp/IdStack.h"
#include "settings/HostValue.h"
#include "settings/NameValueList.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TIdIcmpEchoSocket;
class TIdIcmpV6Socket;
struct TIdIcmpV6Received;

namespace icmp::concurrent {

class TConcurrentReceiver;
struct TReceivedDatagram;
class THostResolver;

// What one exchange came to: its reply record (a time-out's too), or the
// exception that ended it (an unresolvable name, a socket error).
struct TExchangeOutcome {
    TReplyStatus Reply;
    std::exception_ptr Error;
    // An answer's round trip from its send to its receipt, in microseconds.
    std::int64_t RoundTripUs = 0;
};

struct TConcurrentSettings {
    std::int32_t Parallel = 1;  // hosts with an exchange in flight, at most
    std::int32_t Rate = 0;      // echo requests per second, at most; 0: no limit
    std::int32_t Timeout = 1000;  // ms per exchange; -2: no limit
    std::int32_t Tries = 1;
    // PingCount: each host gets exactly Echoes exchanges, Spacing ms apart
    // from send to send, whatever the replies (Tries plays no part), and
    // Parallel bounds the exchanges in flight, so the hosts' echoes
    // interleave. 0: the tries above.
    std::int32_t Echoes = 0;
    std::int32_t Spacing = 1000;
    // A host's socket error (its look-up, its send) ends only its own
    // exchanges; otherwise no host after it begins.
    bool ContinueOnHostError = false;
};

class TConcurrentCycle {
public:
    using Clock = std::chrono::steady_clock;

    struct THandlers {
        // Whether a reply answers the host (no more tries).
        std::function<bool(const TReplyStatus&)> Answers;
        // In list order: a host's turn begins, its exchanges one by one, its turn ends.
        std::function<void(std::size_t host)> BeginTurn;
        std::function<void(TExchangeOutcome&)> Exchange;
        std::function<void()> EndTurn;
    };

    TConcurrentCycle();
    ~TConcurrentCycle();
    TConcurrentCycle(const TConcurrentCycle&) = delete;
    TConcurrentCycle& operator=(const TConcurrentCycle&) = delete;

    // One cycle over the hosts' values. False when stopping cut it short;
    // what a handler raises ends the cycle and passes through.
    bool Run(const settings::TNameValueList& hosts, const TConcurrentSettings& settings,
             const std::atomic<bool>& stopping, const THandlers& handlers);
    // The same with each host's value classified already (targets[i] that
    // of hosts[i]; a list of another length is classified here).
    bool Run(const settings::TNameValueList& hosts, std::span<const settings::THostTarget> targets,
             const TConcurrentSettings& settings, const std::atomic<bool>& stopping, const THandlers& handlers);

private:
    static constexpr std::int32_t NoHost = -1;
    static constexpr std::int32_t NoTarget = -1;

    struct THost {
        std::string Address;                // an IPv4 host's
        TIdIPv4Bytes Peer{};                // the same, as the replies carry it
        std::int32_t Target = NoTarget;     // an IPv6 host's place in FTargets
        std::vector<TExchangeOutcome> Outcomes;  // not yet handed on
        Clock::time_point Sent;       // just before the send call
        Clock::time_point SentAfter;  // just after it: the system's send stamp is no later
        std::optional<std::int64_t> SentStamp;  // the system's, once it came back
        std::optional<std::int64_t> SentClock;  // on its clock, just before the send call
        TEchoCookie Cookie{};               // the exchange in flight's
        std::array<std::uint8_t, 2> Checksum{};  // its IPv4 request's, as sent
        std::uint16_t Sequence = 0;
        std::int32_t Tries = 0;
        bool InFlight = false;
        bool Done = false;
        bool Resolved = false;
        std::size_t Lookup = 0;  // its name's place in the resolver, when not Resolved
    };
    struct TSpaced {
        std::size_t Host;
        Clock::time_point Due;
    };
    struct TDeadline {
        std::size_t Host;
        std::uint16_t Sequence;
        Clock::time_point Sent;
    };

    void Prepare(const settings::TNameValueList& hosts, std::span<const settings::THostTarget> targets);
    // Makes the sockets the list needs before the first send, so that the
    // receiving thread watches them from the start, with room in their queues.
    void OpenSockets(bool v6);
    // Where one receiving socket holds fewer replies than want, receives on
    // FShares of that family, each taking its share of the sequence numbers;
    // the first is the family's own socket. The replies one of them holds.
    std::size_t SplitShares(bool v6, std::size_t want, std::size_t room);
    // The share of the next send: the first open one with room left in its
    // queue, else the next paused one, opened now; so the replies in flight
    // come to as few sockets as their number needs.
    std::size_t ShareForNextSend();
    // Of the open shares, the one with the fewest exchanges in flight.
    std::size_t EmptiestShare() const;
    // Pauses the shares' sockets but the first (platform/IcmpShareFilter.h):
    // every datagram that comes in is copied for each open one.
    void PauseShares();
    // A share's sockets of both families paused, or opened again; false
    // when one of them could not be.
    bool PauseShare(std::size_t share);
    bool ResumeShare(std::size_t share);
    // How many exchanges may be in flight: Parallel, within the replies the
    // sockets' queues hold.
    std::size_t InFlightLimit() const;
    void Launch(Clock::time_point now);
    bool NextToSend(std::size_t& host);
    void Send(std::size_t host);
    bool Deliver();
    // Judges what the receiving thread took; true when there was anything.
    bool Drain();
    // Waits until the receiving thread or a look-up has news, or until due.
    void Wait(std::optional<Clock::time_point> due);
    void Wake();
    // Whether everything queued on the sockets until now has been taken and
    // handed over; when so, takes it and moves FEmptied on to now.
    void ProveEmptied();
    void TakeSendStamp(const TReceivedDatagram& got);
    // Whether a datagram came after its exchange's time-out; its round trip.
    bool Late(const THost& host, const TReceivedDatagram& got) const;
    std::int64_t RoundTripUsOf(const THost& host, const TReceivedDatagram& got) const;
    void Take(TReceivedDatagram& got);
    void TakeV6(TReceivedDatagram& got);
    // The host whose exchange in flight a datagram answers: its identifier,
    // sequence and family, the address it came from (or that the quoted
    // request went to), its cookie where it carries one, taken within the
    // exchange's time-out.
    std::optional<std::size_t> HostOf(const TReceivedDatagram& got, const std::optional<TEchoKey>& key,
                                      const std::optional<TEchoCookie>& cookie, bool v6) const;
    // A receive error belongs to no exchange: the earliest host in flight on
    // that socket is the one whose wait the sequential cycle would have ended.
    void FailEarliest(bool v6, std::exception_ptr error);
    void Finish(std::size_t host, TExchangeOutcome outcome);
    void Fail(std::size_t host, std::exception_ptr error);
    // Ends the exchanges whose time-out had passed by emptied, the time by
    // which everything that came had been taken and judged.
    void ExpireDue(Clock::time_point emptied);
    // When an exchange's time-out can be judged at the earliest.
    Clock::time_point VerdictDue(const THost& host) const;
    // When the loop must look again: the next time-out, the next paced send.
    std::optional<Clock::time_point> WaitUntil(Clock::time_point now);
    bool Expired(Clock::time_point sent, Clock::time_point now) const;

    // Between cycles: the next sequence number on the wire, so that a late
    // reply of an earlier exchange finds no exchange of its number in flight.
    std::uint16_t FWireSequence = 0;
    // The host of each sequence number in flight.
    std::vector<std::int32_t> FBySequence;

    // One cycle's state.
    TConcurrentSettings FSettings;
    const THandlers* FHandlers = nullptr;
    const std::atomic<bool>* FStopping = nullptr;
    std::vector<THost> FHosts;
    std::unique_ptr<TIdIcmpEchoSocket> FSocket;
    std::unique_ptr<TIdIcmpV6Socket> FSocketV6;
    // The sends go out on sockets of their own where the system allows,
    // whose queues hold only the sends' stamps: those never take the room
    // of a reply in the receiving sockets' queues. Null: FSocket, FSocketV6.
    std::unique_ptr<TIdIcmpEchoSocket> FSender;
    std::unique_ptr<TIdIcmpV6Socket> FSenderV6;
    // The receiving sockets of the shares other than the first, where one
    // queue holds too few replies (platform/IcmpShareFilter.h): an
    // exchange's replies come to the socket of its sequence number's low
    // bits, so the replies in flight have FShares queues' room.
    std::vector<std::unique_ptr<TIdIcmpEchoSocket>> FShareSockets;
    std::vector<std::unique_ptr<TIdIcmpV6Socket>> FShareSocketsV6;
    std::uint16_t FShares = 1;
    std::vector<std::size_t> FShareInFlight;  // exchanges in flight, per share
    // The first FOpenShares shares take their answers; the others' sockets
    // are paused until a send needs their room. None from FShareCeiling on
    // is used: a socket of that share could not be opened again.
    std::size_t FOpenShares = 1;
    std::size_t FShareCeiling = 1;
    // The replies a family's socket holds that could not be split: all its
    // exchanges share that one queue.
    std::size_t FUnsplitRoom = 0;
    std::vector<TIdIPv6Target> FTargets;  // the IPv6 hosts' (a few per list, mostly)
    TIdSocketList FWaitList;
    std::unique_ptr<THostResolver> FResolver;
    std::unique_ptr<TConcurrentReceiver> FReceiver;
    std::vector<TReceivedDatagram> FBatch;
    // Everything queued on the sockets before this had been taken and judged.
    Clock::time_point FEmptied;
    std::size_t FQueueRoom = 0;  // replies the sockets' queues hold, at least
    std::mutex FWakeLock;
    std::condition_variable FWakeUp;
    bool FWoken = false;
    // Each exchange's cookie: this cycle's random half, and a count.
    std::uint32_t FCycleNonce = 0;
    std::uint32_t FExchangeCount = 0;
    std::deque<TDeadline> FDeadlines;
    std::deque<std::size_t> FRetries;
    // PingCount: hosts waiting for their next echo, a heap with the
    // earliest due first (replies come in any order); the exchanges in flight.
    std::vector<TSpaced> FSpaced;
    std::size_t FInFlight = 0;
    bool Echoing() const { return FSettings.Echoes > 0; }
    // Whether another exchange may start: a host, or with PingCount an echo.
    bool RoomForAnother() const;
    std::size_t FNextHost = 0;    // the next host to begin its exchanges
    std::size_t FLastHost = 0;    // no host past this one begins: an error ends the cycle there
    std::size_t FActive = 0;      // hosts begun and not done
    std::size_t FCursor = 0;      // the next host to hand on
    bool FCursorBegun = false;
    std::uint16_t FIdentifier = 0;
    std::uint32_t FProcessId = 0;
    Clock::time_point FNextSend;
    Clock::duration FSendSpacing{0};
    std::array<std::uint8_t, TIdIcmpClient::PacketBufferSize> FReceived{};
    std::array<std::uint8_t, TIdIcmpClient::EchoRequestSize> FRequest{};
    std::array<std::uint8_t, TIdIcmpClient::EchoRequestSize> FRequestV6{};
};

}  // namespace icmp::concurrent
