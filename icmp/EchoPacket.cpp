// SPDX-License-Identifier: MIT
#include "icmp/EchoPacket.h"

#include "icmp/IdException.h"
#include "icmp/IdIcmpClient.h"
#include "icmp/IdSocketHandle.h"
#include "icmp/IdStack.h"
#include "platform/IcmpFilter.h"
#include "platform/Ticks.h"

#include <algorithm>

namespace {

// Builds ICMP echo requests and interprets the datagrams that come back, keeping no state between
// calls. A request is written whole, and a cookie may then be laid into it, which renews the
// checksum. On the receiving side AnsweredEcho does the bounds checks and finds the key;
// AnsweredRequest relies on it to locate the request inside a reply or an error's quote, and the
// peer, cookie and checksum are read from there. DecodeEchoReply works separately, filling a
// status record and throwing where the others return nothing.
constexpr std::uint8_t IcmpEchoReply = 0;
constexpr std::uint8_t IcmpUnreachable = 3;
constexpr std::uint8_t IcmpEchoRequest = 8;
constexpr std::uint8_t IcmpTimeExceeded = 11;
constexpr std::uint8_t IpProtocolIcmp = 1;

// The fields are written least significant byte first, not in network order.
void PutLittleEndian(std::uint8_t* at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Runs from the last byte down so that at[0] ends up lowest: the bytes 34 12 (hex) give 0x1234. A
// width above 4 would overflow the result.
std::uint32_t GetLittleEndian(const std::uint8_t* at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// The low four bits count 32-bit words: 0x45 gives 4 * 5 = 20 bytes. The result can be anything
// from 0 to 60, so callers that need a full header must test for 20 themselves.
std::int32_t HeaderLength(std::uint8_t firstByte) {
    return 4 * (firstByte & 0x0F);
}

// Reads bytes 4 to 7 unchecked; the caller has to make sure they are there.
TEchoKey KeyAt(const std::uint8_t* icmp) {
    return {static_cast<std::uint16_t>(GetLittleEndian(icmp + 4, 2)),
            static_cast<std::uint16_t>(GetLittleEndian(icmp + 6, 2))};
}

}  // namespace

std::uint16_t EchoIdentifier() {
    return static_cast<std::uint16_t>(platform::GetCurrentProcessId() & 0xFFFF);
}

// size must be at least 20, where the filler starts, and no more than the buffer holds. Bytes 12
// to 19 stay zero unless WriteEchoCookie fills them.
void WriteEchoRequest(std::span<std::uint8_t> buffer, std::int32_t size, std::uint32_t processId,
                      std::uint16_t sequence, std::uint32_t tickCount) {
    std::fill(buffer.begin(), buffer.end(), 0);
    buffer[0] = IcmpEchoRequest;
    buffer[1] = 0;
    PutLittleEndian(&buffer[4], processId & 0xFFFF, 2);
    PutLittleEndian(&buffer[6], sequence, 2);
    PutLittleEndian(&buffer[8], tickCount, 4);
    std::fill(buffer.begin() + 20, buffer.begin() + size, 0x45);
    // Comes last, since the sum must cover the finished request while its own field is still zero.
    PutLittleEndian(&buffer[2], EchoChecksum(buffer.first(static_cast<std::size_t>(size))), 2);
}

// One's complement sum of 16-bit words, read in the same byte order in which the result is stored.
// For the bytes 08 00 00 00 01 00 01 00 the words add up to 0x000A, and the complement 0xFFF5 is
// stored as F5 FF.
std::uint16_t EchoChecksum(std::span<const std::uint8_t> request) {
    const std::uint8_t* data = request.data();
    const auto size = static_cast<std::int32_t>(request.size());
    std::uint32_t sum = 0;
    std::int32_t i = 0;
    for (; i + 1 < size; i += 2) sum += data[i] | static_cast<std::uint32_t>(data[i + 1]) << 8;
    // An odd last byte counts as a word whose high byte is zero.
    if (i < size) sum += data[i];
    const std::uint32_t folded = (sum >> 16) + (sum & 0xFFFF);
    // The first fold can itself carry, so a second is needed: 0x1FFFF folds to 0x10000, then to
    // 0x10001, whose low 16 bits are the sum 1.
    const std::uint32_t carried = folded + (folded >> 16);
    return static_cast<std::uint16_t>(~carried);
}

TEchoKey EchoKeyOf(std::span<const std::uint8_t> request) {
    return KeyAt(request.data());
}

std::optional<TEchoKey> AnsweredEcho(std::span<const std::uint8_t> datagram) {
    const auto count = static_cast<std::int32_t>(datagram.size());
    if (count <= 0) return std::nullopt;
    const std::int32_t h = HeaderLength(datagram[0]);
    // The 8 bytes of ICMP header must be present before the type and key are read; with h = 20
    // that takes 28 bytes.
    if (h + 8 > count) return std::nullopt;
    const std::uint8_t type = datagram[h];
    if (type == IcmpEchoReply) return KeyAt(&datagram[h]);
    if (type != IcmpUnreachable && type != IcmpTimeExceeded) return std::nullopt;
    // The error message quotes the IP header and the first 8 bytes of the
    // datagram it is about.
    const std::int32_t quoted = h + 8;
    // The quoted IP header's fixed 20 bytes must be there before its length and protocol are read.
    // With two plain headers the quote starts at 28, and the key needs 28 + 20 + 8 = 56 bytes in
    // all.
    if (quoted + 20 > count) return std::nullopt;
    const std::int32_t q = HeaderLength(datagram[quoted]);
    if (q < 20 || datagram[quoted + 9] != IpProtocolIcmp || quoted + q + 8 > count) return std::nullopt;
    const std::uint8_t* request = &datagram[quoted + q];
    // An error about some other ICMP message, such as a reply this host sent, answers no request.
    if (request[0] != IcmpEchoRequest) return std::nullopt;
    return KeyAt(request);
}

namespace {

// The ICMP message of the request a datagram answers, as far as it goes: an
// echo reply itself, or the request an error quotes; and the offset in the
// datagram of the address it went to.
struct TAnsweredRequest {
    // A view into the caller's datagram, valid only as long as that is; it holds at least 8 bytes.
    std::span<const std::uint8_t> Icmp;
    std::size_t PeerAt = 0;
};

std::optional<TAnsweredRequest> AnsweredRequest(std::span<const std::uint8_t> datagram) {
    // This call also proves the offsets used below to be in bounds, so loosening its checks would
    // make the reads here overrun.
    if (!AnsweredEcho(datagram)) return std::nullopt;
    const auto h = static_cast<std::size_t>(HeaderLength(datagram[0]));
    if (h < 20) return std::nullopt;  // no source address to tell
    // Byte 12 of an IP header begins the source address, which for a reply is the host that was
    // pinged.
    if (datagram[h] == IcmpEchoReply) return TAnsweredRequest{datagram.subspan(h), 12};
    const std::size_t quoted = h + 8;
    const auto q = static_cast<std::size_t>(HeaderLength(datagram[quoted]));
    // Byte 16 of the quoted header begins the destination address: with h = 20 the quote is at 28
    // and the address at 44.
    return TAnsweredRequest{datagram.subspan(quoted + q), quoted + 16};
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> AnsweredPeer(std::span<const std::uint8_t> datagram) {
    const std::optional<TAnsweredRequest> answered = AnsweredRequest(datagram);
    if (!answered) return std::nullopt;
    std::array<std::uint8_t, 4> peer{};
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(answered->PeerAt), 4, peer.begin());
    return peer;
}

// Call it after WriteEchoRequest, which would wipe the cookie, and with the same size, so that the
// checksum covers the whole request.
void WriteEchoCookie(std::span<std::uint8_t> request, std::int32_t size, const TEchoCookie& cookie) {
    std::copy(cookie.begin(), cookie.end(), request.begin() + EchoCookieOffset);
    // The old checksum must not be counted in the new one.
    request[2] = request[3] = 0;
    PutLittleEndian(&request[2], EchoChecksum(request.first(static_cast<std::size_t>(size))), 2);
}

std::optional<TEchoCookie> AnsweredCookie(std::span<const std::uint8_t> datagram) {
    const std::optional<TAnsweredRequest> answered = AnsweredRequest(datagram);
    // The cookie ends at byte 20 of the ICMP message, so a shorter quote gives nothing.
    if (!answered || answered->Icmp.size() < EchoCookieOffset + EchoCookieSize) return std::nullopt;
    TEchoCookie cookie{};
    std::copy_n(answered->Icmp.begin() + EchoCookieOffset, EchoCookieSize, cookie.begin());
    return cookie;
}

std::optional<std::array<std::uint8_t, 2>> QuotedChecksum(std::span<const std::uint8_t> datagram) {
    const std::optional<TAnsweredRequest> answered = AnsweredRequest(datagram);
    // A reply's checksum covers the reply's own bytes, with a different type, and so says nothing
    // about the request's.
    if (!answered || datagram[static_cast<std::size_t>(HeaderLength(datagram[0]))] == IcmpEchoReply) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 2>{answered->Icmp[2], answered->Icmp[3]};
}

void DecodeEchoReply(std::span<const std::uint8_t> datagram, std::int32_t count, std::uint16_t nextSequence,
                     TReplyStatus& AReplyStatus) {
    // A timeout leaves RoundTripMs as it was, so callers should look at Status first.
    if (count == 0) {
        AReplyStatus.ReceivedBytes = 0;
        AReplyStatus.SourceAddress = "0.0.0.0";
        AReplyStatus.MessageType = 0;
        AReplyStatus.Sequence = nextSequence;
        AReplyStatus.Ttl = 0;
        AReplyStatus.Status = TReplyKind::rkTimedOut;
        return;
    }
    // Set ahead of the checks, so that a record whose decoding throws is left marked as an error.
    AReplyStatus.Status = TReplyKind::rkError;
    // Taken as found: no minimum of 20, no test of the version bits.
    const std::int32_t h = HeaderLength(datagram[0]);
    if (h + 8 > count) throw EIdIcmpException("Not enough bytes received");
    const std::uint8_t type = datagram[h];
    switch (type) {
    case IcmpEchoReply:
    // An echo request is accepted as an echo here, whereas AnsweredEcho turns it down.
    case IcmpEchoRequest: AReplyStatus.Status = TReplyKind::rkEcho; break;
    case IcmpUnreachable: AReplyStatus.Status = TReplyKind::rkUnreachable; break;
    case IcmpTimeExceeded: AReplyStatus.Status = TReplyKind::rkTtlExceeded; break;
    default: throw EIdIcmpException("Non-echo type response received");
    }
    AReplyStatus.ReceivedBytes = count;
    AReplyStatus.SourceAddress = GlobalStack->AddressToText({datagram[12], datagram[13], datagram[14], datagram[15]});
    AReplyStatus.MessageType = type;
    AReplyStatus.Sequence = static_cast<std::uint16_t>(GetLittleEndian(&datagram[h + 6], 2));
    // For an echo reply these bytes are the tick count its request carried. The unsigned
    // difference survives the counter's wrap: sent at 0xFFFFFFF0 and read at 0x10 gives 32.
    AReplyStatus.RoundTripMs =
        static_cast<std::int32_t>(platform::GetTickCount() - GetLittleEndian(&datagram[h + 8], 4));
    AReplyStatus.Ttl = datagram[8];
}

void AttachEchoFilter(TIdSocketHandle& binding) {
    std::uint8_t identifier[2];
    // The filter gets the identifier in the byte order WriteEchoRequest puts on the wire; any
    // other order would make it miss this process's replies.
    PutLittleEndian(identifier, platform::GetCurrentProcessId() & 0xFFFF, 2);
    platform::AttachIcmpEchoFilter(binding.SysSocket(), std::span<const std::uint8_t, 2>(identifier));
}
