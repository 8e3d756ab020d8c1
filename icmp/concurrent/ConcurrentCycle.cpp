// SPDX-License-Identifier: MIT
#include "icmp/concurrent/ConcurrentCycle.h"

#include "icmp/EchoPacket.h"
#include "icmp/IdException.h"
#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpEchoSocket.h"
#include "icmp/IdIcmpV6Message.h"
#include "icmp/IdIcmpV6Socket.h"
#include "icmp/IdStack.h"
#include "platform/IcmpShareFilter.h"
#include "platform/PacketStamps.h"
#include "platform/SameText.h"
#include "platform/Ticks.h"
#include "platform/WinsockAbi.h"
#include "icmp/concurrent/ConcurrentReceiver.h"
#include "icmp/concurrent/HostError.h"
#include "icmp/concurrent/HostResolver.h"
#include "icmp/concurrent/InFlightRoom.h"
#include "platform/ReceiveQueueLimit.h"

#include <algorithm>
#include <limits>
#include <random>

namespace icmp::concurrent {

namespace {

// An unlimited wait, as the socket layer's select takes it.
constexpr std::int32_t WaitForever = -2;
// The most an unprivileged socket asks for; the system caps it further
// (net.core.rmem_max).
constexpr std::int32_t MostQueueBytes = 64 * 1024 * 1024;
// How long after an exchange's time-out its verdict waits at least: the
// system stamps a reply as it comes in, a moment before it reaches the
// socket's queue, and a verdict must not fall into that moment.
constexpr auto VerdictGrace = std::chrono::milliseconds(5);
// How often a verdict that is due looks again whether everything that came
// before it has been taken, while the receiving thread is busy.
constexpr auto ProofRetry = std::chrono::milliseconds(1);
// Sends a paced schedule may make at once to catch up after a late wake-up.
constexpr auto MostCatchUp = std::chrono::milliseconds(20);
constexpr std::int32_t SolSocket = 0xFFFF;
constexpr std::int32_t SoRcvbuf = 0x1002;

// The exception a socket error number raises, as a value.
std::exception_ptr SocketError(std::int32_t code) {
    try {
        GlobalStack->RaiseSocketError(code);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Asks for room for want replies in a socket's queue; the replies it holds.
std::size_t AskQueueRoom(ws::TSocket socket, std::size_t want) {
    const auto bytes = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(want) * ReplyQueueRoom, MostQueueBytes));
    std::int32_t room = 0;
    std::int32_t length = sizeof room;
    if (GlobalStack->SysGetSockOpt(socket, SolSocket, SoRcvbuf, &room, length) != 0) room = 0;
    // Never less than the system gave by itself; a refusal leaves that.
    if (room < bytes) {
        GlobalStack->SysSetSockOpt(socket, SolSocket, SoRcvbuf, &bytes, sizeof bytes);
        length = sizeof room;
        if (GlobalStack->SysGetSockOpt(socket, SolSocket, SoRcvbuf, &room, length) != 0) room = bytes;
        // Beyond the system's limit where the process may go there.
        if (room < bytes && platform::ForceReceiveQueue(socket, bytes)) {
            length = sizeof room;
            if (GlobalStack->SysGetSockOpt(socket, SolSocket, SoRcvbuf, &room, length) != 0) room = bytes;
        }
    }
    return RepliesHeld(room);
}

bool IsEchoReply(std::span<const std::uint8_t> datagram, bool v6) {
    if (datagram.empty()) return false;
    if (v6) return datagram[0] == icmpv6::EchoReply;
    const auto h = static_cast<std::size_t>(4 * (datagram[0] & 0x0F));
    return datagram.size() > h && datagram[h] == 0;
}

// The heap order of the hosts waiting for their next echo: earliest due on top.
constexpr auto LaterDue = [](const auto& a, const auto& b) { return a.Due > b.Due; };

std::int64_t RoundTripUs(std::chrono::steady_clock::time_point sent, std::chrono::steady_clock::time_point taken) {
    return std::chrono::duration_cast<std::chrono::microseconds>(taken - sent).count();
}

// Whole milliseconds past the time-out, as the sequential wait counts them;
// a negative time-out other than the unlimited one waits for nothing, as there.
bool PastTimeout(std::chrono::nanoseconds waited, std::int32_t timeout) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() > std::int64_t{std::max(timeout, 0)};
}

}  // namespace

TConcurrentCycle::TConcurrentCycle() = default;

TConcurrentCycle::~TConcurrentCycle() = default;

bool TConcurrentCycle::Run(const settings::TNameValueList& hosts, const TConcurrentSettings& settings,
                           const std::atomic<bool>& stopping, const THandlers& handlers) {
    return Run(hosts, {}, settings, stopping, handlers);
}

bool TConcurrentCycle::Run(const settings::TNameValueList& hosts, std::span<const settings::THostTarget> targets,
                           const TConcurrentSettings& settings, const std::atomic<bool>& stopping,
                           const THandlers& handlers) {
    FSettings = settings;
    FHandlers = &handlers;
    FStopping = &stopping;
    // Made at the first cycle: the sequential cycle never needs it.
    if (FBySequence.empty()) FBySequence.assign(65536, NoHost);
    // Whatever way the cycle ends, nothing of it stays in flight or in memory.
    // The receiving thread ends first: it may still be waking this object.
    struct TCleanup {
        TConcurrentCycle& Cycle;
        ~TCleanup() {
            Cycle.FReceiver.reset();
            Cycle.FResolver.reset();
            for (const THost& host : Cycle.FHosts) {
                if (host.InFlight) Cycle.FBySequence[host.Sequence] = NoHost;
            }
            Cycle.FSocket.reset();
            Cycle.FSocketV6.reset();
            Cycle.FSender.reset();
            Cycle.FSenderV6.reset();
            Cycle.FShareSockets.clear();
            Cycle.FShareSocketsV6.clear();
            Cycle.FShareInFlight.clear();
            Cycle.FTargets.clear();
            Cycle.FTargets.shrink_to_fit();
            Cycle.FHosts.clear();
            Cycle.FHosts.shrink_to_fit();
            Cycle.FDeadlines.clear();
            Cycle.FRetries.clear();
            Cycle.FSpaced.clear();
            Cycle.FInFlight = 0;
            Cycle.FBatch.clear();
            Cycle.FBatch.shrink_to_fit();
        }
    } cleanup{*this};
    Prepare(hosts, targets);

    for (;;) {
        if (stopping || FReceiver->Cancelled()) return false;
        // What came in is judged before any time-out: each by when it came,
        // so a reply that came while the turns were being judged (an alert
        // command, a slow terminal) still answers its exchange.
        const bool took = Drain();
        ProveEmptied();
        // Only what was due before everything queued had been taken: a reply
        // that came in time answers its exchange, however late it is judged.
        ExpireDue(FEmptied);
        Launch(Clock::now());
        if (!Deliver()) return false;
        if (FCursor == FHosts.size()) return true;
        if (took) continue;
        const Clock::time_point now = Clock::now();
        const std::optional<Clock::time_point> due = WaitUntil(now);
        if (due && *due <= now) continue;
        Wait(due);
    }
}

void TConcurrentCycle::Wake() {
    {
        const std::lock_guard lock(FWakeLock);
        FWoken = true;
    }
    FWakeUp.notify_one();
}

void TConcurrentCycle::Wait(std::optional<Clock::time_point> due) {
    std::unique_lock lock(FWakeLock);
    // A stop cancels the socket waits, which the receiving thread passes on.
    if (due) {
        FWakeUp.wait_until(lock, *due, [this] { return FWoken; });
    } else {
        FWakeUp.wait(lock, [this] { return FWoken; });
    }
    FWoken = false;
}

void TConcurrentCycle::Prepare(const settings::TNameValueList& hosts,
                               std::span<const settings::THostTarget> targets) {
    FHosts.assign(hosts.Count(), THost{});
    std::vector<std::string> lookups;
    bool v6 = false;
    const bool classified = targets.size() == hosts.Count();
    for (std::size_t i = 0; i < hosts.Count(); ++i) {
        const std::string& value = hosts[i].value;
        THost& host = FHosts[i];
        const settings::THostTarget target = classified ? settings::THostTarget{} : settings::HostTargetOf(value);
        const settings::THostTarget& its = classified ? targets[i] : target;
        if (its.Way == settings::THostWay::IPv6) {
            host.Target = static_cast<std::int32_t>(FTargets.size());
            FTargets.push_back(IPv6TargetOf(settings::IPv6AddressOf(its, value)));
            host.Resolved = true;
            v6 = true;
        } else if (its.Way == settings::THostWay::Lookup) {
            host.Lookup = lookups.size();
            lookups.push_back(value);
        } else {
            host.Address = GlobalStack->ResolveHost(value);
            host.Peer = GlobalStack->TextToAddress(host.Address);
            host.Resolved = true;
        }
    }
    FNextHost = 0;
    FLastHost = FHosts.size();
    FActive = 0;
    FCursor = 0;
    FCursorBegun = false;
    FWoken = false;
    FEmptied = Clock::time_point::min();
    FWaitList.clear();
    FProcessId = platform::GetCurrentProcessId();
    FIdentifier = static_cast<std::uint16_t>(FProcessId & 0xFFFF);
    FCycleNonce = std::random_device{}();
    FExchangeCount = 0;
    FNextSend = Clock::now();
    FSendSpacing = FSettings.Rate > 0 ? Clock::duration(std::chrono::seconds(1)) / FSettings.Rate
                                      : Clock::duration::zero();
    FSocket = std::make_unique<TIdIcmpEchoSocket>(nullptr);
    FSocketV6 = std::make_unique<TIdIcmpV6Socket>();
    FReceiver = std::make_unique<TConcurrentReceiver>([this] { Wake(); });
    // A name may turn out to have only an IPv6 address.
    OpenSockets(v6 || !lookups.empty());
    PauseShares();
    if (!lookups.empty()) FResolver = std::make_unique<THostResolver>(std::move(lookups), [this] { Wake(); });
}

void TConcurrentCycle::OpenSockets(bool v6) {
    const std::size_t want =
        std::min(FHosts.size(), static_cast<std::size_t>(std::clamp(FSettings.Parallel, 1, MaxInFlight)));
    FQueueRoom = 0;
    FShares = 0;  // until the first family's socket says how many it takes
    FUnsplitRoom = 0;
    // A socket the system refuses now is refused again at the first send,
    // which raises it where the sequential cycle's send would.
    try {
        FSocket->Make();
        platform::StampPackets(FSocket->Handle());
        FQueueRoom = SplitShares(false, want, AskQueueRoom(FSocket->Handle(), want));
        FReceiver->WatchV4(FSocket->Handle(), FRequest.size());
        FWaitList.push_back(FSocket->Handle());
    } catch (const EIdSocketError&) {
    }
    if (FSocket->Open()) {
        try {
            FSender = std::make_unique<TIdIcmpEchoSocket>(nullptr);
            FSender->Make();
            if (platform::ReceiveNothing(FSender->Handle()) && platform::StampPackets(FSender->Handle())) {
                AskQueueRoom(FSender->Handle(), want);
                FReceiver->WatchSends(FSender->Handle(), false);
            } else {
                FSender.reset();
            }
        } catch (const EIdSocketError&) {
            FSender.reset();
        }
    }
    if (!v6) {
        if (FShares == 0) FShares = 1;
        FShareInFlight.assign(FShares, 0);
        return;
    }
    WriteEchoRequest(FRequest, static_cast<std::int32_t>(FRequest.size()), FProcessId, 0, 0);
    const std::span<const std::uint8_t> request = icmpv6::EchoRequestFrom(FRequest, FRequestV6);
    try {
        FSocketV6->Open(std::span<const std::uint8_t, 2>(request.subspan(4, 2)));
        platform::StampPackets(FSocketV6->Socket());
        const std::size_t room = SplitShares(true, want, AskQueueRoom(FSocketV6->Socket(), want));
        FQueueRoom = FQueueRoom == 0 ? room : std::min(FQueueRoom, room);
        FReceiver->WatchV6(FSocketV6->Socket(), request.size());
        FWaitList.push_back(FSocketV6->Socket());
    } catch (const EIdSocketError&) {
        if (FShares == 0) FShares = 1;
        FShareInFlight.assign(FShares, 0);
        return;
    }
    if (FShares == 0) FShares = 1;
    FShareInFlight.assign(FShares, 0);
    try {
        FSenderV6 = std::make_unique<TIdIcmpV6Socket>();
        FSenderV6->Open(std::span<const std::uint8_t, 2>(request.subspan(4, 2)));
        if (platform::ReceiveNothing(FSenderV6->Socket()) && platform::StampPackets(FSenderV6->Socket())) {
            AskQueueRoom(FSenderV6->Socket(), want);
            FReceiver->WatchSends(FSenderV6->Socket(), true);
        } else {
            FSenderV6.reset();
        }
    } catch (const EIdSocketError&) {
        FSenderV6.reset();
    }
}

std::size_t TConcurrentCycle::SplitShares(bool v6, std::size_t want, std::size_t room) {
    // The first family decides; the other follows with as many shares.
    if (FShares == 0) FShares = static_cast<std::uint16_t>(SharesFor(want, room));
    if (FShares == 1) return room;
    // As the requests carry it, low byte first.
    const std::array<std::uint8_t, 2> identifier{static_cast<std::uint8_t>(FProcessId & 0xFF),
                                                 static_cast<std::uint8_t>((FProcessId >> 8) & 0xFF)};
    const std::span<const std::uint8_t, 2> id(identifier);
    // The other shares' sockets first, the family's own last: until then it
    // takes every share, so a failure part way leaves it whole.
    bool split = true;
    try {
        for (std::uint16_t share = 1; split && share < FShares; ++share) {
            ws::TSocket socket = ws::InvalidSocket;
            if (v6) {
                auto& made = FShareSocketsV6.emplace_back(std::make_unique<TIdIcmpV6Socket>());
                made->Open(id);
                socket = made->Socket();
                split = platform::AttachIcmpV6EchoShareFilter(socket, id, share, FShares);
            } else {
                auto& made = FShareSockets.emplace_back(std::make_unique<TIdIcmpEchoSocket>(nullptr));
                made->Make();
                socket = made->Handle();
                split = platform::AttachIcmpEchoShareFilter(socket, id, share, FShares);
            }
            if (split) {
                platform::StampPackets(socket);
                room = std::min(room, AskQueueRoom(socket, want));
            }
        }
        const ws::TSocket first = v6 ? FSocketV6->Socket() : FSocket->Handle();
        split = split && (v6 ? platform::AttachIcmpV6EchoShareFilter(first, id, 0, FShares)
                             : platform::AttachIcmpEchoShareFilter(first, id, 0, FShares));
    } catch (const EIdSocketError&) {
        split = false;
    }
    if (!split) {
        // Every exchange of this family waits in the one queue.
        (v6 ? FShareSocketsV6.clear() : FShareSockets.clear());
        const std::size_t alone = AskQueueRoom(v6 ? FSocketV6->Socket() : FSocket->Handle(), want);
        FUnsplitRoom = FUnsplitRoom == 0 ? alone : std::min(FUnsplitRoom, alone);
        return room;
    }
    if (v6) {
        for (const auto& socket : FShareSocketsV6) {
            FReceiver->WatchV6(socket->Socket(), FRequestV6.size());
            FWaitList.push_back(socket->Socket());
        }
    } else {
        for (const auto& socket : FShareSockets) {
            FReceiver->WatchV4(socket->Handle(), FRequest.size());
            FWaitList.push_back(socket->Handle());
        }
    }
    return room;
}

std::size_t TConcurrentCycle::EmptiestShare() const {
    const auto open = FShareInFlight.begin() + static_cast<std::ptrdiff_t>(FOpenShares);
    return static_cast<std::size_t>(std::min_element(FShareInFlight.begin(), open) - FShareInFlight.begin());
}

std::size_t TConcurrentCycle::ShareForNextSend() {
    for (std::size_t share = 0; share < FOpenShares; ++share) {
        if (FShareInFlight[share] < FQueueRoom) return share;
    }
    // Opened before the send: its socket takes the reply from the start.
    if (FOpenShares < FShareCeiling) {
        if (ResumeShare(FOpenShares)) return FOpenShares++;
        FShareCeiling = FOpenShares;
    }
    // Within InFlightLimit an open share has room; this only where none does.
    return EmptiestShare();
}

bool TConcurrentCycle::PauseShare(std::size_t share) {
    const bool v4 = share <= FShareSockets.size();
    const bool v6 = share <= FShareSocketsV6.size();
    if (v4 && !platform::PauseIcmpEchoShare(FShareSockets[share - 1]->Handle(), false)) return false;
    if (v6 && !platform::PauseIcmpEchoShare(FShareSocketsV6[share - 1]->Socket(), true)) {
        // Half paused, the share would lose its IPv4 replies: both open, or unused.
        if (v4 && !platform::ResumeIcmpEchoShare(FShareSockets[share - 1]->Handle(), false)) FShareCeiling = share;
        return false;
    }
    return true;
}

bool TConcurrentCycle::ResumeShare(std::size_t share) {
    const bool v4 = share <= FShareSockets.size();
    const bool v6 = share <= FShareSocketsV6.size();
    return (!v4 || platform::ResumeIcmpEchoShare(FShareSockets[share - 1]->Handle(), false)) &&
           (!v6 || platform::ResumeIcmpEchoShare(FShareSocketsV6[share - 1]->Socket(), true));
}

void TConcurrentCycle::PauseShares() {
    FShareCeiling = FShares;
    FOpenShares = FShares;
    // From the last one down, so that the open ones are always the first.
    while (FOpenShares > 1 && PauseShare(FOpenShares - 1)) --FOpenShares;
    // A share left half paused is never used, nor any after it.
    FOpenShares = std::min(FOpenShares, FShareCeiling);
}

std::size_t TConcurrentCycle::InFlightLimit() const {
    const auto parallel = static_cast<std::size_t>(std::clamp(FSettings.Parallel, 1, MaxInFlight));
    std::size_t limit = FQueueRoom == 0 ? parallel : std::min(parallel, FQueueRoom * FShareCeiling);
    if (FUnsplitRoom != 0) limit = std::min(limit, FUnsplitRoom);
    return limit;
}

bool TConcurrentCycle::RoomForAnother() const {
    return (Echoing() ? FInFlight : FActive) < InFlightLimit();
}

bool TConcurrentCycle::NextToSend(std::size_t& host) {
    for (;;) {
        if (!FRetries.empty()) {
            host = FRetries.front();
            return true;
        }
        if (!RoomForAnother()) return false;
        if (!FSpaced.empty() && FSpaced.front().Due <= Clock::now()) {
            host = FSpaced.front().Host;  // taken off the heap by Launch
            return true;
        }
        if (FNextHost >= FLastHost) return false;
        THost& next = FHosts[FNextHost];
        if (!next.Resolved) {
            if (FResolver == nullptr || next.Lookup >= FResolver->Done()) return false;
            const THostResolver::TResult& result = FResolver->Result(next.Lookup);
            next.Address = result.Address;
            if (result.Target) {
                next.Target = static_cast<std::int32_t>(FTargets.size());
                FTargets.push_back(*result.Target);
            } else if (!result.Error) {
                next.Peer = GlobalStack->TextToAddress(next.Address);
            }
            next.Resolved = true;
            if (result.Error) {
                // The send would have raised it: the host's only exchange.
                ++FActive;
                Fail(FNextHost++, OwnCopyOfLookupError(result.Error));
                continue;
            }
        }
        host = FNextHost;
        return true;
    }
}

void TConcurrentCycle::Launch(Clock::time_point now) {
    // An exchange holds room in its share's queue until its answer is
    // judged: at most one queue's worth of sends between looks at what came
    // back keeps the answered ones from holding room (and opening shares)
    // long after the receiving thread took their replies.
    const std::size_t most = FQueueRoom == 0 ? std::numeric_limits<std::size_t>::max() : FQueueRoom;
    std::size_t host = 0;
    for (std::size_t sent = 0; sent < most && NextToSend(host); ++sent) {
        const bool first = sent == 0;
        // Each exchange's time-out counts from its own send.
        if (!first) now = Clock::now();
        if (FSendSpacing != Clock::duration::zero()) {
            if (now < FNextSend) return;
            // On an absolute schedule: a wake-up a little late sends what
            // fell due meanwhile, so the rate holds whatever the timer's
            // granularity; a long stall does not turn into a burst.
            FNextSend = std::max(FNextSend, now - Clock::duration(MostCatchUp)) + FSendSpacing;
        }
        if (!FRetries.empty() && FRetries.front() == host) {
            FRetries.pop_front();
        } else if (Echoing() && FHosts[host].Tries > 0) {
            std::pop_heap(FSpaced.begin(), FSpaced.end(), LaterDue);
            FSpaced.pop_back();
        } else {
            ++FNextHost;
            ++FActive;
        }
        Send(host);
    }
}

void TConcurrentCycle::Send(std::size_t index) {
    THost& host = FHosts[index];
    // Unique among the exchanges in flight; beyond that a plain count, as
    // the sequential cycle's numbers are.
    const std::size_t share = FShares > 1 ? ShareForNextSend() : 0;
    while (FBySequence[FWireSequence] != NoHost || (FWireSequence & (FShares - 1u)) != share) ++FWireSequence;
    const std::uint16_t sequence = FWireSequence++;
    WriteEchoRequest(FRequest, static_cast<std::int32_t>(FRequest.size()), FProcessId, sequence,
                     platform::GetTickCount());
    TEchoCookie cookie{};
    const std::uint32_t count = FExchangeCount++;
    for (std::size_t i = 0; i < 4; ++i) {
        cookie[i] = static_cast<std::uint8_t>(FCycleNonce >> (8 * i));
        cookie[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    WriteEchoCookie(FRequest, static_cast<std::int32_t>(FRequest.size()), cookie);
    // The user-space stamps stand next to the send call: where the system
    // stamps nothing they are the round trip's, elsewhere they bound it.
    Clock::time_point sent = Clock::now();
    host.SentClock = platform::PacketClockNow();
    try {
        if (host.Target == NoTarget) {
            (FSender ? *FSender : *FSocket).Send(host.Address, FRequest);
        } else {
            // The same request as ICMPv6; the socket is made at the first.
            const std::span<const std::uint8_t> request = icmpv6::EchoRequestFrom(FRequest, FRequestV6);
            if (!FSocketV6->IsOpen()) {
                FSocketV6->Open(std::span<const std::uint8_t, 2>(request.subspan(4, 2)));
                sent = Clock::now();
                host.SentClock = platform::PacketClockNow();
            }
            (FSenderV6 ? *FSenderV6 : *FSocketV6).Send(request, FTargets[static_cast<std::size_t>(host.Target)].Peer);
        }
    } catch (...) {
        Fail(index, std::current_exception());
        return;
    }
    host.SentAfter = Clock::now();
    host.Sequence = sequence;
    host.Cookie = cookie;
    host.Checksum = {FRequest[2], FRequest[3]};
    host.Sent = sent;
    host.SentStamp.reset();
    host.InFlight = true;
    ++FInFlight;
    ++FShareInFlight[share];
    FBySequence[sequence] = static_cast<std::int32_t>(index);
    if (FSettings.Timeout != WaitForever) FDeadlines.push_back({index, sequence, sent});
}

void TConcurrentCycle::Fail(std::size_t host, std::exception_ptr error) {
    TExchangeOutcome outcome;
    outcome.Error = std::move(error);
    Finish(host, std::move(outcome));
}

void TConcurrentCycle::Finish(std::size_t index, TExchangeOutcome outcome) {
    THost& host = FHosts[index];
    if (host.InFlight) {
        FBySequence[host.Sequence] = NoHost;
        --FInFlight;
        --FShareInFlight[host.Sequence & (FShares - 1u)];
    }
    host.InFlight = false;
    ++host.Tries;
    const bool ends = outcome.Error || (Echoing() ? host.Tries >= FSettings.Echoes
                                                  : FHandlers->Answers(outcome.Reply) || host.Tries >= FSettings.Tries);
    if (outcome.Error && !(FSettings.ContinueOnHostError && IsHostError(outcome.Error))) {
        FLastHost = std::min(FLastHost, index + 1);
    }
    host.Outcomes.push_back(std::move(outcome));
    if (ends) {
        host.Done = true;
        --FActive;
    } else if (Echoing()) {
        FSpaced.push_back({index, host.Sent + std::chrono::milliseconds(std::max(FSettings.Spacing, 0))});
        std::push_heap(FSpaced.begin(), FSpaced.end(), LaterDue);
    } else {
        FRetries.push_back(index);
    }
}

bool TConcurrentCycle::Deliver() {
    while (FCursor < FHosts.size()) {
        THost& host = FHosts[FCursor];
        if (host.Outcomes.empty() && !host.Done) return true;
        if (!FCursorBegun) {
            if (*FStopping) return false;
            FHandlers->BeginTurn(FCursor);
            FCursorBegun = true;
        }
        for (TExchangeOutcome& outcome : host.Outcomes) {
            if (*FStopping) return false;
            FHandlers->Exchange(outcome);
        }
        host.Outcomes.clear();
        if (!host.Done) return true;
        if (*FStopping) return false;
        host.Outcomes.shrink_to_fit();
        FHandlers->EndTurn();
        FCursorBegun = false;
        ++FCursor;
    }
    return true;
}

bool TConcurrentCycle::Drain() {
    FReceiver->TakeAll(FBatch, FEmptied);
    // A reply's send stamp comes in its batch or an earlier one.
    for (const TReceivedDatagram& got : FBatch) {
        if (got.SendStamp) TakeSendStamp(got);
    }
    for (TReceivedDatagram& got : FBatch) {
        if (got.SendStamp) continue;
        if (got.V6) {
            TakeV6(got);
        } else {
            Take(got);
        }
    }
    return !FBatch.empty();
}

void TConcurrentCycle::ProveEmptied() {
    if (FWaitList.empty()) return;
    const Clock::time_point now = Clock::now();
    bool due = false;
    for (const TDeadline& deadline : FDeadlines) {
        const THost& host = FHosts[deadline.Host];
        if (!host.InFlight || host.Sequence != deadline.Sequence || host.Sent != deadline.Sent) continue;
        const Clock::time_point verdict = VerdictDue(host);
        due = verdict <= now && verdict > FEmptied;
        break;
    }
    if (!due) return;
    // Nothing queued now, and nothing taken off a socket before now that is
    // not handed over yet: what the thread handed over is all that came.
    TIdSocketList queued = FWaitList;
    if (WaitReadable(queued, 0) != 0) return;
    if (FReceiver->Taking()) return;
    Drain();
    FEmptied = std::max(FEmptied, now);
}

void TConcurrentCycle::TakeSendStamp(const TReceivedDatagram& got) {
    if (!got.Stamp || got.Bytes.size() < EchoCookieOffset + EchoCookieSize) return;
    const TEchoKey key = EchoKeyOf(got.Bytes);
    if (key.Identifier != FIdentifier || FBySequence[key.Sequence] == NoHost) return;
    THost& host = FHosts[static_cast<std::size_t>(FBySequence[key.Sequence])];
    if ((host.Target != NoTarget) != got.V6) return;
    if (!std::equal(host.Cookie.begin(), host.Cookie.end(), got.Bytes.begin() + EchoCookieOffset)) return;
    host.SentStamp = got.Stamp;
}

namespace {

// The system's round trip, when both stamps are there and fit within the
// user-space stamps around them (the system's clock may be set meanwhile).
std::optional<std::chrono::nanoseconds> SystemRoundTrip(std::optional<std::int64_t> sent,
                                                        std::optional<std::int64_t> received,
                                                        std::chrono::steady_clock::duration around) {
    if (!sent || !received || *received < *sent) return std::nullopt;
    const std::chrono::nanoseconds trip(*received - *sent);
    if (trip > around) return std::nullopt;
    return trip;
}

}  // namespace

bool TConcurrentCycle::Late(const THost& host, const TReceivedDatagram& got) const {
    if (const std::optional<std::chrono::nanoseconds> trip =
            SystemRoundTrip(host.SentStamp ? host.SentStamp : host.SentClock, got.Stamp, got.Taken - host.Sent)) {
        return PastTimeout(*trip, FSettings.Timeout);
    }
    return Expired(host.Sent, got.Taken);
}

std::int64_t TConcurrentCycle::RoundTripUsOf(const THost& host, const TReceivedDatagram& got) const {
    if (const std::optional<std::chrono::nanoseconds> trip =
            SystemRoundTrip(host.SentStamp ? host.SentStamp : host.SentClock, got.Stamp, got.Taken - host.Sent)) {
        return std::chrono::duration_cast<std::chrono::microseconds>(*trip).count();
    }
    return RoundTripUs(host.Sent, got.Taken);
}

std::optional<std::size_t> TConcurrentCycle::HostOf(const TReceivedDatagram& got, const std::optional<TEchoKey>& key,
                                                    const std::optional<TEchoCookie>& cookie, bool v6) const {
    if (!key || key->Identifier != FIdentifier || FBySequence[key->Sequence] == NoHost) return std::nullopt;
    const auto index = static_cast<std::size_t>(FBySequence[key->Sequence]);
    const THost& host = FHosts[index];
    // An IPv4 message never answers an IPv6 exchange, nor the other way round.
    if ((host.Target != NoTarget) != v6) return std::nullopt;
    if (v6) {
        const std::span<const std::uint8_t> message(got.Bytes);
        if (icmpv6::AnsweredPeer(message, got.From.Address) !=
            FTargets[static_cast<std::size_t>(host.Target)].Peer.Address) {
            return std::nullopt;
        }
    } else if (AnsweredPeer(got.Bytes) != host.Peer) {
        return std::nullopt;
    }
    // An echo reply gives the cookie back whole; only an error message may
    // quote too little of the request to carry it.
    if (cookie) {
        if (*cookie != host.Cookie) return std::nullopt;
    } else if (IsEchoReply(got.Bytes, v6)) {
        return std::nullopt;
    } else if (!v6 && QuotedChecksum(got.Bytes) != host.Checksum) {
        // An error that quotes only the request's first 8 bytes: its checksum,
        // which covers the cookie, must be this exchange's, so that a late
        // error of an earlier exchange with the same sequence number and
        // peer never judges this one.
        return std::nullopt;
    }
    // Taken after the exchange's time-out: the exchange is judged unanswered.
    if (FSettings.Timeout != WaitForever && Late(host, got)) return std::nullopt;
    return index;
}

void TConcurrentCycle::FailEarliest(bool v6, std::exception_ptr error) {
    for (std::size_t i = FCursor; i < FHosts.size(); ++i) {
        if (FHosts[i].InFlight && (FHosts[i].Target != NoTarget) == v6) {
            Fail(i, std::move(error));
            return;
        }
    }
}

void TConcurrentCycle::Take(TReceivedDatagram& got) {
    if (got.Count == -1) {
        if (got.Error == ws::WsaEmsgsize) {
            // Someone else's oversized datagram is skipped like any foreign one.
            if (const std::optional<std::size_t> host =
                    HostOf(got, AnsweredEcho(got.Bytes), AnsweredCookie(got.Bytes), false)) {
                Fail(*host, SocketError(ws::WsaEmsgsize));
            }
            return;
        }
        FailEarliest(false, SocketError(got.Error));
        return;
    }
    if (got.Count <= 0) return;
    const std::span<const std::uint8_t> received(got.Bytes);
    const std::optional<std::size_t> found = HostOf(got, AnsweredEcho(received), AnsweredCookie(received), false);
    if (!found) return;
    // The bytes past the datagram read as the sequential client's cleared
    // buffer reads them.
    std::copy(received.begin(), received.end(), FReceived.begin());
    std::fill_n(FReceived.begin() + got.Count, std::min<std::size_t>(16, FReceived.size() - received.size()), 0);
    TExchangeOutcome outcome;
    outcome.RoundTripUs = RoundTripUsOf(FHosts[*found], got);
    try {
        DecodeEchoReply(FReceived, got.Count, 0, outcome.Reply);
        if (outcome.Reply.Status == TReplyKind::rkEcho) {
            outcome.Reply.RoundTripMs = static_cast<std::int32_t>(outcome.RoundTripUs / 1000);
        }
    } catch (...) {
        outcome.Error = std::current_exception();
    }
    Finish(*found, std::move(outcome));
}

// As the sequential IPv6 exchange judges what its socket gives (IdIcmpV6Echo.cpp).
void TConcurrentCycle::TakeV6(TReceivedDatagram& got) {
    const std::span<const std::uint8_t> message(got.Bytes);
    if (got.Count == -1) {
        if (got.Error == ws::WsaEmsgsize) {
            // Someone else's oversized message is skipped like any foreign one.
            if (const std::optional<std::size_t> host =
                    HostOf(got, icmpv6::AnsweredEcho(message), icmpv6::AnsweredCookie(message), true)) {
                Fail(*host, SocketError(ws::WsaEmsgsize));
            }
            return;
        }
        FailEarliest(true, SocketError(got.Error));
        return;
    }
    if (got.Count <= 0) return;
    const std::optional<std::size_t> host =
        HostOf(got, icmpv6::AnsweredEcho(message), icmpv6::AnsweredCookie(message), true);
    if (!host) return;
    TIdIcmpV6Received received;
    received.Count = got.Count;
    received.From = got.From;
    received.HopLimit = got.HopLimit;
    TExchangeOutcome outcome;
    outcome.RoundTripUs = RoundTripUsOf(FHosts[*host], got);
    try {
        DecodeIcmpV6Reply(message, received, FTargets[static_cast<std::size_t>(FHosts[*host].Target)].Zone,
                          outcome.Reply);
        if (outcome.Reply.Status == TReplyKind::rkEcho) {
            outcome.Reply.RoundTripMs = static_cast<std::int32_t>(outcome.RoundTripUs / 1000);
        }
    } catch (...) {
        outcome.Error = std::current_exception();
    }
    Finish(*host, std::move(outcome));
}

bool TConcurrentCycle::Expired(Clock::time_point sent, Clock::time_point now) const {
    return PastTimeout(now - sent, FSettings.Timeout);
}

TConcurrentCycle::Clock::time_point TConcurrentCycle::VerdictDue(const THost& host) const {
    // 64 bits: a time-out of 2^31-1 ms must not wrap into the past.
    return host.SentAfter + std::chrono::milliseconds(std::int64_t{std::max(FSettings.Timeout, 0)} + 1) + VerdictGrace;
}

void TConcurrentCycle::ExpireDue(Clock::time_point emptied) {
    while (!FDeadlines.empty()) {
        const TDeadline& due = FDeadlines.front();
        const THost& host = FHosts[due.Host];
        const bool current = host.InFlight && host.Sequence == due.Sequence && host.Sent == due.Sent;
        if (current && VerdictDue(host) > emptied) return;
        const std::size_t index = due.Host;
        FDeadlines.pop_front();
        if (!current) continue;
        TExchangeOutcome outcome;
        if (host.Target == NoTarget) {
            DecodeEchoReply({}, 0, 0, outcome.Reply);
        } else {
            icmpv6::TimedOutReply(0, outcome.Reply);
        }
        Finish(index, std::move(outcome));
    }
}

std::optional<TConcurrentCycle::Clock::time_point> TConcurrentCycle::WaitUntil(Clock::time_point now) {
    std::optional<Clock::time_point> wait;
    const auto sooner = [&wait](Clock::time_point at) { wait = wait ? std::min(*wait, at) : at; };
    while (!FDeadlines.empty()) {
        const TDeadline& due = FDeadlines.front();
        const THost& host = FHosts[due.Host];
        if (host.InFlight && host.Sequence == due.Sequence && host.Sent == due.Sent) {
            // Due but not yet provable: the thread is still handing over what
            // came, and wakes the wait when it has; a look again meanwhile.
            const Clock::time_point verdict = VerdictDue(host);
            sooner(verdict > now ? verdict : now + ProofRetry);
            break;
        }
        FDeadlines.pop_front();
    }
    // Only a look: a look-up that failed meanwhile is taken by the next
    // Launch, which the loop comes back to at once.
    const bool retry = !FRetries.empty();
    if (!FSpaced.empty() && RoomForAnother()) sooner(FSpaced.front().Due);
    const bool next = FNextHost < FLastHost && RoomForAnother() &&
                      (FHosts[FNextHost].Resolved || (FResolver != nullptr && FHosts[FNextHost].Lookup < FResolver->Done()));
    if (retry || next) sooner(FSendSpacing == Clock::duration::zero() ? now : std::max(now, FNextSend));
    // Otherwise a look-up still running wakes the wait when it ends.
    return wait;
}

}  // namespace icmp::concurrent
