#include "service/ConcurrentCycle.h"

#include "icmp/EchoPacket.h"
#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpEchoSocket.h"
#include "icmp/IdIcmpV6Message.h"
#include "icmp/IdIcmpV6Socket.h"
#include "icmp/IdStack.h"
#include "platform/SameText.h"
#include "platform/Ticks.h"
#include "service/HostResolver.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace {

constexpr std::int32_t MessageTooLong = 10040;
constexpr std::int32_t NothingQueued = ws::WsaEwouldblock;
// The wait, in ms, while the next host's name is still being looked up: the
// look-up's end cannot wake the socket's wait.
constexpr std::int32_t LookupPollMs = 2;
// Datagrams taken in one go before the time-outs are looked at again.
constexpr int DrainLimit = 4096;
constexpr int SendsPerDrain = 16;
// An unlimited wait, as the socket layer's select takes it.
constexpr std::int32_t WaitForever = -2;
// The sequence numbers in flight must stay unique.
constexpr std::int32_t MaxInFlight = 65000;

// Whether the host text needs a look-up, which may take long: an address
// text and localhost do not.
bool NeedsLookup(const std::string& host) {
    return !SameText(host, "localhost") && !GlobalStack->IsIPAddress(host) && !ParseIPv6Address(host);
}

// The exception a socket error number raises, as a value.
std::exception_ptr SocketError(std::int32_t code) {
    try {
        GlobalStack->RaiseSocketError(code);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::int32_t CeilMs(std::chrono::steady_clock::duration span) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int32_t>::max()));
}

// The heap order of the hosts waiting for their next echo: earliest due on top.
constexpr auto LaterDue = [](const auto& a, const auto& b) { return a.Due > b.Due; };

std::int64_t RoundTripUs(std::chrono::steady_clock::time_point sent) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent).count();
}

}  // namespace

TConcurrentCycle::TConcurrentCycle() = default;

TConcurrentCycle::~TConcurrentCycle() = default;

bool TConcurrentCycle::Run(const TNameValueList& hosts, const TConcurrentSettings& settings,
                           const std::atomic<bool>& stopping, const THandlers& handlers) {
    FSettings = settings;
    FHandlers = &handlers;
    FStopping = &stopping;
    // Made at the first cycle: the sequential cycle never needs it.
    if (FBySequence.empty()) FBySequence.assign(65536, NoHost);
    // Whatever way the cycle ends, nothing of it stays in flight or in memory.
    struct TCleanup {
        TConcurrentCycle& Cycle;
        ~TCleanup() {
            for (const THost& host : Cycle.FHosts) {
                if (host.InFlight) Cycle.FBySequence[host.Sequence] = NoHost;
            }
            Cycle.FResolver.reset();
            Cycle.FSocket.reset();
            Cycle.FSocketV6.reset();
            Cycle.FTargets.clear();
            Cycle.FTargets.shrink_to_fit();
            Cycle.FHosts.clear();
            Cycle.FHosts.shrink_to_fit();
            Cycle.FDeadlines.clear();
            Cycle.FRetries.clear();
            Cycle.FSpaced.clear();
            Cycle.FInFlight = 0;
        }
    } cleanup{*this};
    Prepare(hosts);

    for (;;) {
        if (stopping) return false;
        // What was queued is taken before any time-out is judged: a reply
        // that came while the turns were being judged (an alert command, a
        // slow terminal) still answers its exchange.
        const bool took = Drain();
        ExpireDue(Clock::now());
        Launch(Clock::now());
        if (!Deliver()) return false;
        if (FCursor == FHosts.size()) return true;
        if (took) continue;
        const std::int32_t wait = WaitMs(Clock::now());
        if (wait == 0) continue;
        Wait(wait);
    }
}

void TConcurrentCycle::Wait(std::int32_t timeout) {
    FWaitList.clear();
    if (FSocket->Open()) FWaitList.push_back(FSocket->Handle());
    if (FSocketV6->IsOpen()) FWaitList.push_back(FSocketV6->Socket());
    if (FWaitList.empty()) {
        // Nothing sent yet: only a look-up is awaited.
        std::this_thread::sleep_for(std::chrono::milliseconds(LookupPollMs));
        return;
    }
    // A failed select (a cancelled one too) is no datagram: the loop looks
    // at the stop next.
    if (GlobalStack->SysSelect(&FWaitList, nullptr, nullptr, timeout) < 1) return;
    for (const ws::TSocket ready : FWaitList) {
        if (FSocketV6->IsOpen() && ready == FSocketV6->Socket()) {
            TakeV6(FSocketV6->Receive(FReceived, false));
        } else {
            Take(FSocket->Receive(FReceived));
        }
    }
}

void TConcurrentCycle::Prepare(const TNameValueList& hosts) {
    FHosts.assign(hosts.Count(), THost{});
    std::vector<std::string> lookups;
    for (std::size_t i = 0; i < hosts.Count(); ++i) {
        const std::string& value = hosts[i].value;
        THost& host = FHosts[i];
        if (std::optional<TIdIPv6Target> target = IPv6AddressTarget(value)) {
            host.Target = static_cast<std::int32_t>(FTargets.size());
            FTargets.push_back(std::move(*target));
            host.Resolved = true;
        } else if (NeedsLookup(value)) {
            host.Lookup = lookups.size();
            lookups.push_back(value);
        } else {
            host.Address = GlobalStack->ResolveHost(value);
            host.Resolved = true;
        }
    }
    if (!lookups.empty()) FResolver = std::make_unique<THostResolver>(std::move(lookups));
    FSocket = std::make_unique<TIdIcmpEchoSocket>(nullptr);
    FSocketV6 = std::make_unique<TIdIcmpV6Socket>();
    FNextHost = 0;
    FLastHost = FHosts.size();
    FActive = 0;
    FCursor = 0;
    FCursorBegun = false;
    FProcessId = platform::GetCurrentProcessId();
    FIdentifier = static_cast<std::uint16_t>(FProcessId & 0xFFFF);
    FNextSend = Clock::now();
    FSendSpacing = FSettings.Rate > 0 ? Clock::duration(std::chrono::seconds(1)) / FSettings.Rate
                                      : Clock::duration::zero();
}

bool TConcurrentCycle::RoomForAnother() const {
    const auto parallel = static_cast<std::size_t>(std::clamp(FSettings.Parallel, 1, MaxInFlight));
    return (Echoing() ? FInFlight : FActive) < parallel;
}

bool TConcurrentCycle::NextToSend(std::size_t& host) {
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
        }
        next.Resolved = true;
        if (result.Error) {
            // The send would have raised it: the host's only exchange.
            ++FActive;
            Fail(FNextHost++, result.Error);
            return NextToSend(host);
        }
    }
    host = FNextHost;
    return true;
}

void TConcurrentCycle::Launch(Clock::time_point now) {
    std::size_t host = 0;
    for (bool first = true; NextToSend(host); first = false) {
        // Each exchange's time-out counts from its own send.
        if (!first) now = Clock::now();
        if (FSendSpacing != Clock::duration::zero()) {
            if (now < FNextSend) return;
            FNextSend = std::max(FNextSend, now - FSendSpacing) + FSendSpacing;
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
        Send(host, now);
        // Replies take room in the socket's queue from the moment they
        // arrive (on loopback, before the send returns): taken now and then
        // between the sends, a burst of them never overflows it.
        if (++FSentSinceDrain == SendsPerDrain) {
            FSentSinceDrain = 0;
            Drain();
        }
    }
}

void TConcurrentCycle::Send(std::size_t index, Clock::time_point now) {
    THost& host = FHosts[index];
    // Unique among the exchanges in flight; beyond that a plain count, as
    // the sequential cycle's numbers are.
    while (FBySequence[FWireSequence] != NoHost) ++FWireSequence;
    const std::uint16_t sequence = FWireSequence++;
    WriteEchoRequest(FRequest, static_cast<std::int32_t>(FRequest.size()), FProcessId, sequence,
                     platform::GetTickCount());
    try {
        if (host.Target == NoTarget) {
            FSocket->Send(host.Address, FRequest);
        } else {
            // The same request as ICMPv6; the socket is made at the first.
            const std::span<const std::uint8_t> request = icmpv6::EchoRequestFrom(FRequest, FRequestV6);
            if (!FSocketV6->IsOpen()) FSocketV6->Open(std::span<const std::uint8_t, 2>(request.subspan(4, 2)));
            FSocketV6->Send(request, FTargets[static_cast<std::size_t>(host.Target)].Peer);
        }
    } catch (...) {
        Fail(index, std::current_exception());
        return;
    }
    host.Sequence = sequence;
    host.Sent = now;
    host.InFlight = true;
    ++FInFlight;
    FBySequence[sequence] = static_cast<std::int32_t>(index);
    if (FSettings.Timeout != WaitForever) FDeadlines.push_back({index, sequence, now});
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
    }
    host.InFlight = false;
    ++host.Tries;
    const bool ends = outcome.Error || (Echoing() ? host.Tries >= FSettings.Echoes
                                                  : FHandlers->Answers(outcome.Reply) || host.Tries >= FSettings.Tries);
    if (outcome.Error) FLastHost = std::min(FLastHost, index + 1);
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
    bool took = false;
    if (FSocket->Open()) {
        for (int i = 0; i < DrainLimit; ++i) {
            const std::optional<std::int32_t> count = FSocket->TakeQueued(FReceived);
            if (!count) break;
            Take(*count);
            took = true;
        }
    }
    if (FSocketV6->IsOpen()) {
        for (int i = 0; i < DrainLimit; ++i) {
            const TIdIcmpV6Received got = FSocketV6->Receive(FReceived, true);
            if (got.Count == -1 && got.Error == NothingQueued) break;
            TakeV6(got);
            took = true;
        }
    }
    return took;
}

std::optional<std::size_t> TConcurrentCycle::HostOf(const std::optional<TEchoKey>& key, bool v6) const {
    if (!key || key->Identifier != FIdentifier || FBySequence[key->Sequence] == NoHost) return std::nullopt;
    const auto host = static_cast<std::size_t>(FBySequence[key->Sequence]);
    // An IPv4 message never answers an IPv6 exchange, nor the other way round.
    if ((FHosts[host].Target != NoTarget) != v6) return std::nullopt;
    return host;
}

void TConcurrentCycle::FailEarliest(bool v6, std::exception_ptr error) {
    for (std::size_t i = FCursor; i < FHosts.size(); ++i) {
        if (FHosts[i].InFlight && (FHosts[i].Target != NoTarget) == v6) {
            Fail(i, std::move(error));
            return;
        }
    }
}

void TConcurrentCycle::Take(std::int32_t count) {
    const std::int32_t ignoreTooLong[] = {MessageTooLong};
    try {
        if (GlobalStack->CheckForSocketError(count, ignoreTooLong)) {
            // Someone else's oversized datagram is skipped like any foreign one.
            if (const std::optional<std::size_t> host = HostOf(AnsweredEcho(FReceived), false)) {
                Fail(*host, SocketError(MessageTooLong));
            }
            return;
        }
    } catch (...) {
        FailEarliest(false, std::current_exception());
        return;
    }
    if (count <= 0) return;
    const auto received = std::span<const std::uint8_t>(FReceived).first(static_cast<std::size_t>(count));
    const std::optional<std::size_t> found = HostOf(AnsweredEcho(received), false);
    if (!found) return;
    const std::size_t host = *found;
    // The bytes past the datagram read as the sequential client's cleared
    // buffer reads them.
    std::fill_n(FReceived.begin() + count, std::min<std::size_t>(16, FReceived.size() - received.size()), 0);
    TExchangeOutcome outcome;
    outcome.RoundTripUs = RoundTripUs(FHosts[host].Sent);
    try {
        DecodeEchoReply(FReceived, count, 0, outcome.Reply);
    } catch (...) {
        outcome.Error = std::current_exception();
    }
    Finish(host, std::move(outcome));
}

// As the sequential IPv6 exchange judges what its socket gives (IdIcmpV6Echo.cpp).
void TConcurrentCycle::TakeV6(const TIdIcmpV6Received& got) {
    if (got.Count == -1) {
        if (got.Error == MessageTooLong) {
            // Someone else's oversized message is skipped like any foreign one.
            if (const std::optional<std::size_t> host = HostOf(icmpv6::AnsweredEcho(FReceived), true)) {
                Fail(*host, SocketError(MessageTooLong));
            }
            return;
        }
        FailEarliest(true, SocketError(got.Error));
        return;
    }
    if (got.Count <= 0) return;
    const auto message = std::span<const std::uint8_t>(FReceived).first(static_cast<std::size_t>(got.Count));
    const std::optional<std::size_t> host = HostOf(icmpv6::AnsweredEcho(message), true);
    if (!host) return;
    TExchangeOutcome outcome;
    outcome.RoundTripUs = RoundTripUs(FHosts[*host].Sent);
    try {
        DecodeIcmpV6Reply(message, got, FTargets[static_cast<std::size_t>(FHosts[*host].Target)].Zone, outcome.Reply);
    } catch (...) {
        outcome.Error = std::current_exception();
    }
    Finish(*host, std::move(outcome));
}

bool TConcurrentCycle::Expired(const TDeadline& due, Clock::time_point now) const {
    // Whole milliseconds, as the sequential wait counts them; a negative
    // time-out other than the unlimited one waits for nothing, as there.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - due.Sent).count() >
           std::max(FSettings.Timeout, 0);
}

void TConcurrentCycle::ExpireDue(Clock::time_point now) {
    while (!FDeadlines.empty()) {
        const TDeadline& due = FDeadlines.front();
        const THost& host = FHosts[due.Host];
        const bool current = host.InFlight && host.Sequence == due.Sequence && host.Sent == due.Sent;
        if (current && !Expired(due, now)) return;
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

std::int32_t TConcurrentCycle::WaitMs(Clock::time_point now) {
    std::int32_t wait = WaitForever;
    const auto sooner = [&wait](std::int32_t ms) { wait = wait == WaitForever ? ms : std::min(wait, ms); };
    while (!FDeadlines.empty()) {
        const TDeadline& due = FDeadlines.front();
        const THost& host = FHosts[due.Host];
        if (host.InFlight && host.Sequence == due.Sequence && host.Sent == due.Sent) {
            sooner(CeilMs(due.Sent + std::chrono::milliseconds(std::max(FSettings.Timeout, 0) + 1) - now));
            break;
        }
        FDeadlines.pop_front();
    }
    if (!FSpaced.empty() && RoomForAnother()) sooner(CeilMs(FSpaced.front().Due - now));
    std::size_t next = 0;
    if (!FRetries.empty() || (FNextHost < FLastHost && RoomForAnother())) {
        if (NextToSend(next)) {
            sooner(FSendSpacing == Clock::duration::zero() ? 0 : CeilMs(FNextSend - now));
        } else if (FNextHost < FLastHost) {
            sooner(LookupPollMs);
        }
    }
    return wait;
}
