#include "icmp/IdIcmpClient.h"

#include "icmp/IdException.h"
#include "platform/IcmpFilter.h"
#include "platform/SocketWaitCancel.h"
#include "platform/Ticks.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

constexpr std::uint8_t IcmpEchoReply = 0;
constexpr std::uint8_t IcmpUnreachable = 3;
constexpr std::uint8_t IcmpEchoRequest = 8;
constexpr std::uint8_t IcmpTimeExceeded = 11;
constexpr std::uint8_t IpProtocolIcmp = 1;
constexpr std::int32_t MessageTooLong = 10040;

// The fields are written least significant byte first, not in network order.
void PutLittleEndian(std::uint8_t* at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLittleEndian(const std::uint8_t* at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

std::int32_t HeaderLength(std::uint8_t firstByte) {
    return 4 * (firstByte & 0x0F);
}

}  // namespace

TIdIcmpClient::TIdIcmpClient(TComponent* owner) : TIdRawClient(owner) {
    Protocol = 1;
    ReceiveTimeout = 5000;
    // Before anything is sent, so that not even this client's own request
    // looping back is queued. A filter the system refuses changes nothing:
    // ReadReply sorts every datagram itself all the same.
    FOnSocketMade = [this](TIdSocketHandle& binding) {
        if (Protocol != IpProtocolIcmp) return;
        std::uint8_t identifier[2];
        PutLittleEndian(identifier, platform::GetCurrentProcessId() & 0xFFFF, 2);
        platform::AttachIcmpEchoFilter(binding.SysSocket(), std::span<const std::uint8_t, 2>(identifier));
    };
}

void TIdIcmpClient::Ping() {
    BuildEchoRequest();
    SendRequest();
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
    FRequestBuffer.fill(0);
    FRequestBuffer[0] = IcmpEchoRequest;
    FRequestBuffer[1] = 0;
    PutLittleEndian(&FRequestBuffer[4], processId & 0xFFFF, 2);
    PutLittleEndian(&FRequestBuffer[6], FNextSequence, 2);
    PutLittleEndian(&FRequestBuffer[8], tickCount, 4);
    std::fill(FRequestBuffer.begin() + 20, FRequestBuffer.begin() + FRequestSize, 0x45);
    PutLittleEndian(&FRequestBuffer[2], EchoChecksum(), 2);
    ++FNextSequence;  // wraps at 65536
}

std::uint16_t TIdIcmpClient::EchoChecksum() const {
    const std::uint8_t* data = FRequestBuffer.data();
    std::uint32_t sum = 0;
    std::int32_t i = 0;
    for (; i + 1 < FRequestSize; i += 2) sum += data[i] | static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i < FRequestSize) sum += data[i];
    const std::uint32_t folded = (sum >> 16) + (sum & 0xFFFF);
    const std::uint32_t carried = folded + (folded >> 16);
    return static_cast<std::uint16_t>(~carried);
}

void TIdIcmpClient::SendRequest() {
    SendBuffer(Host, Port, FRequestBuffer.data(), FRequestSize);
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
    const std::int32_t ignoreTooLong[] = {MessageTooLong};
    if (GlobalStack->CheckForSocketError(count, ignoreTooLong)) {
        // Someone else's oversized datagram is skipped like any foreign one.
        if (ReplyBelongsToRequest(PacketBufferSize)) GlobalStack->RaiseSocketError(MessageTooLong);
        return false;
    }
    return count == 0 || ReplyBelongsToRequest(count);
}

bool TIdIcmpClient::ReplyBelongsToRequest(std::int32_t count) const {
    if (count <= 0 || FRequestSize < 8) return false;
    const auto sameIdAndSequence = [this](const std::uint8_t* icmp) {
        return std::equal(icmp + 4, icmp + 8, FRequestBuffer.begin() + 4);
    };
    const std::int32_t h = HeaderLength(FReplyBuffer[0]);
    if (h + 8 > count) return false;
    const std::uint8_t type = FReplyBuffer[h];
    if (type == IcmpEchoReply) return sameIdAndSequence(&FReplyBuffer[h]);
    if (type != IcmpUnreachable && type != IcmpTimeExceeded) return false;
    // The error message quotes the IP header and the first 8 bytes of the
    // datagram it is about.
    const std::int32_t quoted = h + 8;
    if (quoted + 20 > count) return false;
    const std::int32_t q = HeaderLength(FReplyBuffer[quoted]);
    if (q < 20 || FReplyBuffer[quoted + 9] != IpProtocolIcmp || quoted + q + 8 > count) return false;
    const std::uint8_t* request = &FReplyBuffer[quoted + q];
    return request[0] == IcmpEchoRequest && sameIdAndSequence(request);
}

void TIdIcmpClient::DecodeReply(std::int32_t count, TReplyStatus& AReplyStatus) {
    if (count == 0) {
        AReplyStatus.ReceivedBytes = 0;
        AReplyStatus.SourceAddress = "0.0.0.0";
        AReplyStatus.MessageType = 0;
        AReplyStatus.Sequence = FNextSequence;
        AReplyStatus.Ttl = 0;
        AReplyStatus.Status = TReplyKind::rkTimedOut;
    } else {
        AReplyStatus.Status = TReplyKind::rkError;
        // Taken as found: no minimum of 20, no test of the version bits.
        const std::int32_t h = HeaderLength(FReplyBuffer[0]);
        if (h + 8 > count) throw EIdIcmpException("Not enough bytes received");
        const std::uint8_t type = FReplyBuffer[h];
        switch (type) {
        case IcmpEchoReply:
        case IcmpEchoRequest: AReplyStatus.Status = TReplyKind::rkEcho; break;
        case IcmpUnreachable: AReplyStatus.Status = TReplyKind::rkUnreachable; break;
        case IcmpTimeExceeded: AReplyStatus.Status = TReplyKind::rkTtlExceeded; break;
        default: throw EIdIcmpException("Non-echo type response received");
        }
        AReplyStatus.ReceivedBytes = count;
        AReplyStatus.SourceAddress =
            GlobalStack->AddressToText({FReplyBuffer[12], FReplyBuffer[13], FReplyBuffer[14], FReplyBuffer[15]});
        AReplyStatus.MessageType = type;
        AReplyStatus.Sequence = static_cast<std::uint16_t>(GetLittleEndian(&FReplyBuffer[h + 6], 2));
        AReplyStatus.RoundTripMs =
            static_cast<std::int32_t>(platform::GetTickCount() - GetLittleEndian(&FReplyBuffer[h + 8], 4));
        AReplyStatus.Ttl = FReplyBuffer[8];
    }
    NotifyReply(AReplyStatus);
}

void TIdIcmpClient::NotifyReply(const TReplyStatus& AReplyStatus) {
    if (OnReply) OnReply(this, AReplyStatus);
}
