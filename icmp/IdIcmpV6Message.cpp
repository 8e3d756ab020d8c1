// SPDX-License-Identifier: MIT
#include "icmp/IdIcmpV6Message.h"

#include "icmp/IdException.h"
#include "platform/Ticks.h"

#include <algorithm>

namespace icmpv6 {

namespace {

// Turns the client's IPv4-style echo request into an ICMPv6 one and reads what comes back.
// AnsweredEcho is the gate: it accepts an echo reply or an error quoting an echo request, and the
// peer, cookie and request matching all build on it. DecodeReply and TimedOutReply fill the same
// record as the IPv4 path, with message types given as IPv4 numbers.
constexpr std::size_t IcmpHeaderSize = 8;
constexpr std::uint8_t NextHeaderIcmpV6 = 58;

std::uint32_t GetLittleEndian(const std::uint8_t* at, int width) {
    std::uint32_t value = 0;
    // Starts at the last byte, the most significant: 34 12 gives 0x1234.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

}  // namespace

std::span<const std::uint8_t> EchoRequestFrom(std::span<const std::uint8_t> request, std::span<std::uint8_t> out) {
    const std::size_t size = std::min(request.size(), out.size());
    std::copy_n(request.begin(), size, out.begin());
    if (size >= 4) {
        out[0] = EchoRequest;
        // The old checksum was computed over the IPv4 message type, so it no longer holds.
        // Identifier, sequence and payload stay as built, so replies still match the client's
        // request.
        out[2] = out[3] = 0;
    }
    return out.first(size);
}

std::optional<TEchoKey> AnsweredEcho(std::span<const std::uint8_t> message) {
    if (message.size() < IcmpHeaderSize) return std::nullopt;
    const std::uint8_t type = message[0];
    if (type == EchoReply) return EchoKeyOf(message);
    if (type != Unreachable && type != PacketTooBig && type != TimeExceeded) return std::nullopt;
    // The error quotes the IPv6 header of the datagram it is about and as
    // much of the rest as fits; the request has no extension headers.
    constexpr std::size_t quoted = IcmpHeaderSize;
    // With a 40-byte IPv6 header this needs 8 + 40 + 8 = 56 bytes, which keeps the fixed offsets
    // below within the message.
    if (message.size() < quoted + IPv6HeaderSize + IcmpHeaderSize) return std::nullopt;
    if ((message[quoted] >> 4) != 6 || message[quoted + 6] != NextHeaderIcmpV6) return std::nullopt;
    const std::span<const std::uint8_t> echo = message.subspan(quoted + IPv6HeaderSize);
    if (echo[0] != EchoRequest) return std::nullopt;
    return EchoKeyOf(echo);
}

std::optional<std::array<std::uint8_t, 16>> AnsweredPeer(std::span<const std::uint8_t> message,
                                                         const std::array<std::uint8_t, 16>& from) {
    if (!AnsweredEcho(message)) return std::nullopt;
    if (message[0] == EchoReply) return from;
    // The quoted IPv6 header's destination, bytes 24 to 39.
    std::array<std::uint8_t, 16> peer{};
    // An error may come from a router on the way, so the pinged host is taken from the quote, at
    // message bytes 32 to 47.
    std::copy_n(message.begin() + IcmpHeaderSize + 24, 16, peer.begin());
    return peer;
}

std::optional<TEchoCookie> AnsweredCookie(std::span<const std::uint8_t> message) {
    if (!AnsweredEcho(message)) return std::nullopt;
    const std::span<const std::uint8_t> request =
        message[0] == EchoReply ? message : message.subspan(IcmpHeaderSize + IPv6HeaderSize);
    // An error that quotes only the echo header still yields a key, but no cookie.
    if (request.size() < EchoCookieOffset + EchoCookieSize) return std::nullopt;
    TEchoCookie cookie{};
    std::copy_n(request.begin() + EchoCookieOffset, EchoCookieSize, cookie.begin());
    return cookie;
}

bool AnswersRequest(std::span<const std::uint8_t> message, std::span<const std::uint8_t> request) {
    if (request.size() < IcmpHeaderSize) return false;
    const std::optional<TEchoKey> key = AnsweredEcho(message);
    return key && *key == EchoKeyOf(request);
}

void DecodeReply(std::span<const std::uint8_t> message, const std::string& source, std::uint8_t hopLimit,
                 TReplyStatus& reply) {
    // Set before the checks, so the record reads as an error when one of them throws.
    reply.Status = TReplyKind::rkError;
    if (message.size() < IcmpHeaderSize) throw EIdIcmpException("Not enough bytes received");
    std::uint8_t type = 0;
    switch (message[0]) {
    case EchoReply: type = 0, reply.Status = TReplyKind::rkEcho; break;
    case EchoRequest: type = 8, reply.Status = TReplyKind::rkEcho; break;
    case Unreachable:
    case PacketTooBig: type = 3, reply.Status = TReplyKind::rkUnreachable; break;
    case TimeExceeded: type = 11, reply.Status = TReplyKind::rkTtlExceeded; break;
    default: throw EIdIcmpException("Non-echo type response received");
    }
    reply.ReceivedBytes = IPv6HeaderSize + static_cast<std::int32_t>(message.size());
    reply.SourceAddress = source;
    reply.MessageType = type;
    reply.Sequence = static_cast<std::uint16_t>(GetLittleEndian(&message[6], 2));
    // Read as the IPv4 decoding reads them: bytes beyond the message as zero.
    std::uint8_t ticks[4] = {};
    // The size check above keeps this subtraction from wrapping below zero.
    std::copy_n(message.begin() + IcmpHeaderSize, std::min<std::size_t>(4, message.size() - IcmpHeaderSize), ticks);
    // Unsigned subtraction survives the tick counter's wrap: sent at 0xFFFFFFFB and read at 5
    // gives 10 ms.
    reply.RoundTripMs = static_cast<std::int32_t>(platform::GetTickCount() - GetLittleEndian(ticks, 4));
    reply.Ttl = hopLimit;
}

void TimedOutReply(std::uint16_t nextSequence, TReplyStatus& reply) {
    reply.ReceivedBytes = 0;
    reply.SourceAddress = "::";
    reply.MessageType = 0;
    // The client's counter has already moved on when PingIPv6 passes it: a timed-out request 7 is
    // recorded as 8.
    reply.Sequence = nextSequence;
    reply.RoundTripMs = 0;
    reply.Ttl = 0;
    reply.Status = TReplyKind::rkTimedOut;
}

}  // namespace icmpv6
