// SPDX-License-Identifier: MIT
#include "icmp/IdIcmpClient.h"

#include "icmp/EchoPacket.h"
#include "icmp/IdException.h"
#include "icmp/IdIcmpEchoSocket.h"
#include "icmp/IdIcmpV6Socket.h"
#include "icmp/IdStack.h"
#include "platform/WinsockAbi.h"
#include "platform/IcmpFilter.h"
#include "platform/PacketStamps.h"
#include "platform/SocketWaitCancel.h"
#include "platform/Ticks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

TIdIcmpClient::TIdIcmpClient(TComponent* owner) : TIdRawClient(owner) {
    constexpr std::int32_t IcmpProtocolNumber = 1;
    Protocol = IcmpProtocolNumber;
    ReceiveTimeout = 5000;
    // Before anything is sent, so that not even this client's own request
    // looping back is queued. A filter the system refuses changes nothing:
    // ReadReply sorts every datagram itself all the same.
    FOnSocketMade = [this](TIdSocketHandle& binding) {
        if (Protocol != IcmpProtocolNumber) return;
        AttachEchoFilter(binding);
    };
}

TIdIcmpClient::~TIdIcmpClient() = default;

TIdIcmpEchoSocket* TIdIcmpClient::StampedSender() {
    if (!FSenderTried) {
        FSenderTried = true;
        try {
            auto sender = std::make_unique<TIdIcmpEchoSocket>(nullptr);
            sender->Make();
            if (platform::ReceiveNothing(sender->Handle()) && platform::StampPackets(sender->Handle())) {
                FSender = std::move(sender);
            }
        } catch (const EIdSocketError&) {
            // The requests go out through the receiving socket, which raises
            // the system's refusal at the send as before.
        }
    }
    return FSender.get();
}

TIdIcmpV6Socket* TIdIcmpClient::StampedSenderV6(std::span<const std::uint8_t, 2> identifier) {
    if (!FSenderV6Tried) {
        FSenderV6Tried = true;
        try {
            auto sender = std::make_unique<TIdIcmpV6Socket>();
            sender->Open(identifier);
            if (platform::ReceiveNothing(sender->Socket()) && platform::StampPackets(sender->Socket())) {
                FSenderV6 = std::move(sender);
            }
        } catch (const EIdSocketError&) {
            // As for IPv4: the exchange's own socket sends, and raises.
        }
    }
    return FSenderV6.get();
}

std::optional<std::int64_t> TIdIcmpClient::SendStampOf(ws::TSocket sender, std::span<const std::uint8_t> request) {
    std::array<std::uint8_t, PacketBufferSize> sent{};
    const std::span<std::uint8_t> tail = std::span(sent).first(std::min(request.size(), sent.size()));
    // The checksum is left out: the system fills in an ICMPv6 one itself.
    const auto same = [&] {
        return tail.size() == request.size() && request.size() >= 8 &&
               std::equal(tail.begin(), tail.begin() + 2, request.begin()) &&
               std::equal(tail.begin() + 4, tail.end(), request.begin() + 4);
    };
    while (const std::optional<platform::TPacketStamp> stamp = platform::TakeSendStamp(sender, tail)) {
        if (same()) return *stamp;
    }
    return std::nullopt;
}

void TIdIcmpClient::Ping() {
    BuildEchoRequest();
    SendRequest();
    WaitForReply();
    Binding().CloseSocket();
}

void TIdIcmpClient::PingAddress(const std::string& address) {
    BuildEchoRequest();
    SendRequestTo(address);
    WaitForReply();
    Binding().CloseSocket();
}

void TIdIcmpClient::CancelWait() {
    platform::CancelSocketWaits();
}

void TIdIcmpClient::ResetWaitCancel() {
    platform::ResetSocketWaitCancel();
}

void TIdIcmpClient::BuildEchoRequest() {
    BuildEchoRequest(platform::GetCurrentProcessId(), platform::GetTickCount());
}

void TIdIcmpClient::BuildEchoRequest(std::uint32_t processId, std::uint32_t tickCount) {
    FRequestSize = EchoRequestSize;
    WriteEchoRequest(FRequestBuffer, FRequestSize, processId, FNextSequence, tickCount);
    ++FNextSequence;  // wraps at 65536
}

std::uint16_t TIdIcmpClient::EchoChecksum() const {
    return ::EchoChecksum(Request());
}

void TIdIcmpClient::MarkSent() {
    FSentAt = std::chrono::steady_clock::now();
    FSentClock = platform::PacketClockNow();
    FRoundTripUs.reset();
}

void TIdIcmpClient::SendRequest() {
    // SendBuffer's steps, with the send time taken after the look-up and
    // the socket's making, which are no part of the round trip.
    SendRequestTo(GlobalStack->ResolveHost(Host));
}

void TIdIcmpClient::SendRequestTo(const std::string& address) {
    TIdSocketHandle& binding = Binding();
    platform::StampReceives(binding.SysSocket());
    TIdIcmpEchoSocket* sender = StampedSender();
    MarkSent();
    if (sender != nullptr) {
        sender->Send(address, Request());
    } else {
        binding.SendDatagram(address, Port, FRequestBuffer.data(), FRequestSize);
    }
    FSentTo = GlobalStack->TextToAddress(address);
}

void TIdIcmpClient::WaitForReply() {
    TReplyStatus reply;
    ReadReply(reply);
    FLastReply = reply;
}

// A raw ICMP socket may see every ICMP datagram that reaches the host, this
// client's own request on loopback and stale replies of earlier exchanges
// included, so the receive goes on, within what is left of ReceiveTimeout,
// until a datagram answers the request just sent. Once the time-out has
// passed, the first datagram that does not answer ends the wait as a
// time-out: a stream of foreign datagrams cannot hold it open.
void TIdIcmpClient::ReadReply(TReplyStatus& AReplyStatus) {
    using Clock = std::chrono::steady_clock;
    // The answer is often queued before the send returns: then it is taken
    // without a wait, and without reading the clock, which only a wait needs.
    FReplyBuffer.fill(0);
    const std::optional<std::int32_t> queued = ReceiveQueued(FReplyBuffer.data(), PacketBufferSize);
    std::int32_t count = queued.value_or(0);
    if (queued && EndsWait(count)) {
        DecodeReply(count, AReplyStatus);
        return;
    }
    // Taking nothing queued, or something that is not the answer, costs
    // microseconds: the time-out, in whole milliseconds, counts from here.
    const Clock::time_point start = Clock::now();
    std::int32_t timeLeft = ReceiveTimeout < 0 ? -1 : ReceiveTimeout;  // -1: ReceiveTimeout as it is
    for (;;) {
        if (ReceiveTimeout >= 0) {
            // Whole milliseconds, as the time-out is given: a time-out of 0
            // still takes what was queued within its millisecond.
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (spent > ReceiveTimeout) {
                FReplyBuffer.fill(0);
                count = 0;
                break;
            }
            timeLeft = static_cast<std::int32_t>(std::int64_t{ReceiveTimeout} - spent);
        }
        // These receives wait first, so that a stream of foreign datagrams
        // cannot keep a cancel from being seen.
        FReplyBuffer.fill(0);
        count = ReceiveBuffer(FReplyBuffer.data(), PacketBufferSize, timeLeft);
        if (EndsWait(count)) break;
    }
    DecodeReply(count, AReplyStatus);
}

bool TIdIcmpClient::EndsWait(std::int32_t count) const {
    const std::int32_t ignoreTooLong[] = {ws::WsaEmsgsize};
    if (GlobalStack->CheckForSocketError(count, ignoreTooLong)) {
        // Someone else's oversized datagram is skipped like any foreign one.
        if (ReplyBelongsToRequest(PacketBufferSize)) GlobalStack->RaiseSocketError(ws::WsaEmsgsize);
        return false;
    }
    return count == 0 || ReplyBelongsToRequest(count);
}

bool TIdIcmpClient::ReplyBelongsToRequest(std::int32_t count) const {
    if (count <= 0 || FRequestSize < 8) return false;
    const std::span<const std::uint8_t> datagram = std::span(FReplyBuffer).first(static_cast<std::size_t>(count));
    const std::optional<TEchoKey> answered = AnsweredEcho(datagram);
    // The identifier alone is no proof: another process's may be the same
    // (pids 65536 apart), and its replies come from its own hosts.
    return answered && *answered == EchoKeyOf(Request()) && AnsweredPeer(datagram) == FSentTo;
}

void TIdIcmpClient::DecodeReply(std::int32_t count, TReplyStatus& AReplyStatus) {
    DecodeEchoReply(FReplyBuffer, count, FNextSequence, AReplyStatus);
    std::optional<std::int64_t> sent;
    if (count > 0 && FSender != nullptr) sent = SendStampOf(FSender->Handle(), Request());
    UseReceiveStamp(count > 0 ? Binding().LastReceiveStamp() : std::nullopt, AReplyStatus, sent);
    NotifyReply(AReplyStatus);
}

void TIdIcmpClient::UseReceiveStamp(std::optional<std::int64_t> received, TReplyStatus& AReplyStatus,
                                    std::optional<std::int64_t> sent) {
    // The system's receive stamp against its send stamp, or the clock read
    // just before the send where it gave none, when both fit within the time
    // the exchange took here (the system's clock may be set meanwhile).
    if (!sent) sent = FSentClock;
    if (received && sent && AReplyStatus.Status == TReplyKind::rkEcho && *received >= *sent) {
        const std::int64_t trip = *received - *sent;
        const auto around = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - FSentAt);
        if (trip <= around.count()) {
            FRoundTripUs = trip / 1000;
            AReplyStatus.RoundTripMs = static_cast<std::int32_t>(trip / 1'000'000);
        }
    }
}

void TIdIcmpClient::NotifyReply(const TReplyStatus& AReplyStatus) {
    if (OnReply) OnReply(this, AReplyStatus);
}
