// SPDX-License-Identifier: MIT
#pragma once
// The ICMPv6 echo messages of the IPv6 path, as functions on bytes so that
// every way of pinging (one exchange at a time, or many on a shared socket)
// builds and judges them alike. The request is the echo client's own
// (TIdIcmpClient::BuildEchoRequest) with the ICMPv6 type: the same
// identifier, sequence, tick count and fill, written least significant byte
// first. An ICMPv6 raw socket delivers the ICMPv6 message alone, without the
// IPv6 header, and the system fills in the checksum.
#include "icmp/EchoPacket.h"
#include "icmp/IdIcmpClient.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace icmpv6 {

inline constexpr std::uint8_t Unreachable = 1;
inline constexpr std::uint8_t PacketTooBig = 2;
inline constexpr std::uint8_t TimeExceeded = 3;
inline constexpr std::uint8_t EchoRequest = 128;
inline constexpr std::uint8_t EchoReply = 129;
// The header that the raw socket strips and that ReceivedBytes counts, so
// that the byte count means what it means for IPv4: the datagram's length.
inline constexpr std::int32_t IPv6HeaderSize = 40;

// The ICMPv6 form of an echo request as the echo client built it (at most
// out's size): type 128, checksum left to the system.
std::span<const std::uint8_t> EchoRequestFrom(std::span<const std::uint8_t> request, std::span<std::uint8_t> out);

// The request a message answers: an echo reply's own identifier and
// sequence, or those of the ICMPv6 echo request that a
// destination-unreachable, packet-too-big or time-exceeded message quotes.
// Nothing for any other message.
std::optional<TEchoKey> AnsweredEcho(std::span<const std::uint8_t> message);

// Whether the message answers the request (either form): AnsweredEcho gives
// the request's identifier and sequence.
bool AnswersRequest(std::span<const std::uint8_t> message, std::span<const std::uint8_t> request);

// Where the exchange a message answers (AnsweredEcho) was sent: an echo
// reply's sender (from, as the socket tells it), or the destination of the
// request an error quotes. A reply counts only from there.
std::optional<std::array<std::uint8_t, 16>> AnsweredPeer(std::span<const std::uint8_t> message,
                                                         const std::array<std::uint8_t, 16>& from);
// The cookie (EchoPacket.h) of the request a message answers; nothing when
// it does not carry it whole.
std::optional<TEchoCookie> AnsweredCookie(std::span<const std::uint8_t> message);
// The record of a message received: ReceivedBytes counts the IPv6 header
// too; MessageType is the ICMP (IPv4) type of the same meaning (echo reply 0,
// echo request 8, unreachable and packet too big 3, time exceeded 11), so
// that the reply handler judges both families alike; Ttl is the hop limit.
// Raises EIdIcmpException as the IPv4 decoding does: fewer than 8 bytes,
// or any other type.
void DecodeReply(std::span<const std::uint8_t> message, const std::string& source, std::uint8_t hopLimit,
                 TReplyStatus& reply);

// The record of an exchange that nothing answered in time: as the IPv4 one,
// with the unspecified address "::" as its source.
void TimedOutReply(std::uint16_t nextSequence, TReplyStatus& reply);

}  // namespace icmpv6
