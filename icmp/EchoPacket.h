// SPDX-License-Identifier: MIT
#pragma once
// The echo packet's own rules, apart from any socket: building a request,
// telling which request a datagram answers, decoding a reply into its
// record, and the kernel-side filter on the identifier. TIdIcmpClient runs
// them for its one exchange; the concurrent cycle runs the same ones for
// every exchange on its shared socket.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

class TIdSocketHandle;
struct TReplyStatus;

// The identifier and sequence number of an echo request, as its bytes 4 to 7
// hold them (least significant byte first).
struct TEchoKey {
    std::uint16_t Identifier = 0;
    std::uint16_t Sequence = 0;
    bool operator==(const TEchoKey&) const = default;
};

// The identifier this process writes in its requests.
std::uint16_t EchoIdentifier();

// Writes the request of size bytes into buffer: type 8, the identifier
// (the low 16 bits of processId), the sequence, the tick count, the filler
// bytes and the checksum.
void WriteEchoRequest(std::span<std::uint8_t> buffer, std::int32_t size, std::uint32_t processId,
                      std::uint16_t sequence, std::uint32_t tickCount);
// The checksum over the request as it stands in the buffer.
std::uint16_t EchoChecksum(std::span<const std::uint8_t> request);
// The key of a request (its first 8 bytes at least).
TEchoKey EchoKeyOf(std::span<const std::uint8_t> request);

// The request a received datagram (IP header first) answers: an echo reply's
// own key, or the key of the echo request that a destination-unreachable or
// time-exceeded message quotes. Nothing for any other datagram.
std::optional<TEchoKey> AnsweredEcho(std::span<const std::uint8_t> datagram);

// Where the exchange a datagram answers (AnsweredEcho) was sent: an echo
// reply's source, or the destination of the request an error message
// quotes. A reply counts only when this is the address its exchange went
// to, so that another host's reply (or another process's, whose identifier
// may be the same) never answers it.
std::optional<std::array<std::uint8_t, 4>> AnsweredPeer(std::span<const std::uint8_t> datagram);

// The concurrent cycle's requests carry a cookie of 8 bytes at bytes 12 to
// 19, where the sequential cycle's carry zeros, which an echo reply gives
// back and an error message quotes with the request: only the exchange it
// was made for accepts it, never a later one nor another process's.
inline constexpr std::size_t EchoCookieOffset = 12;
inline constexpr std::size_t EchoCookieSize = 8;
using TEchoCookie = std::array<std::uint8_t, EchoCookieSize>;
void WriteEchoCookie(std::span<std::uint8_t> request, std::int32_t size, const TEchoCookie& cookie);
// The cookie of the request a datagram answers (IP header first); nothing
// when the datagram does not carry it whole (an error quoting only the
// first 8 bytes of the request).
std::optional<TEchoCookie> AnsweredCookie(std::span<const std::uint8_t> datagram);

// The checksum field (bytes 2 and 3, as sent) of the request an IPv4 error
// message quotes; nothing for an echo reply or any other datagram. The
// checksum covers the whole request, its cookie included, so it ties even an
// error that quotes no more than the request's first 8 bytes to one exchange.
std::optional<std::array<std::uint8_t, 2>> QuotedChecksum(std::span<const std::uint8_t> datagram);

// The record of a datagram of count bytes (0: nothing came in time; then
// the record shows nextSequence). Raises EIdIcmpException for a datagram
// that is no reply.
void DecodeEchoReply(std::span<const std::uint8_t> datagram, std::int32_t count, std::uint16_t nextSequence,
                     TReplyStatus& AReplyStatus);

// For a raw ICMP socket just made: the kernel keeps everything that cannot
// answer this process's requests out of its queue, where it can.
void AttachEchoFilter(TIdSocketHandle& binding);
