// SPDX-License-Identifier: MIT
#include "icmp/IdIcmpV6Socket.h"

#include "icmp/IdException.h"
#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpV6Message.h"
#include "icmp/IdStack.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::int32_t HopLimit = 128;  // the IPv4 path's time to live
constexpr std::int32_t ProtocolNotSupported = 10043;

// Link-local is fe80::/10, so only the top two bits of the second byte count: febf::1 matches
// (0xBF & 0xC0 is 0x80), fec0::1 does not (0xC0).
bool LinkLocal(const std::array<std::uint8_t, 16>& address) {
    return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
}

}  // namespace

TIdIcmpV6Socket::~TIdIcmpV6Socket() {
    if (IsOpen()) platform::CloseIcmpV6Socket(FSocket);
}

void TIdIcmpV6Socket::Open(std::span<const std::uint8_t, 2> identifier) {
    std::int32_t error = 0;
    FSocket = platform::OpenIcmpV6Socket(error);
    if (FSocket == ws::InvalidSocket) {
        // RaiseSocketError throws, so the line after it serves the other errors only. These two
        // keep their number, which EIdInvalidSocket is not given.
        if (error == ws::WsaEafnosupport || error == ProtocolNotSupported) GlobalStack->RaiseSocketError(error);
        throw EIdInvalidSocket();
    }
    // Before anything is sent: not even the request looping back is queued.
    platform::AttachIcmpV6EchoFilter(FSocket, identifier);
}

void TIdIcmpV6Socket::Send(std::span<const std::uint8_t> request, const platform::TIcmpV6Peer& peer) {
    std::int32_t error = 0;
    const std::int32_t sent = platform::SendIcmpV6(FSocket, request, peer, HopLimit, error);
    if (sent == -1) {
        // Tested before the general raise, so that an oversized request has an exception type of
        // its own.
        if (error == ws::WsaEmsgsize) throw EIdPackageSizeTooBig();
        GlobalStack->RaiseSocketError(error);
    }
    if (sent != static_cast<std::int32_t>(request.size())) throw EIdNotAllBytesSent();
}

TIdIcmpV6Received TIdIcmpV6Socket::Receive(std::span<std::uint8_t> buffer, bool queuedOnly) {
    TIdIcmpV6Received got;
    std::fill(buffer.begin(), buffer.end(), 0);
    // Unlike Send, this raises nothing for a failed receive: the caller has to look at Count
    // before it decodes the buffer or uses From.
    got.Count = platform::ReceiveIcmpV6(FSocket, buffer, queuedOnly, got.From, got.HopLimit, got.Error, &got.Stamp);
    return got;
}

void DecodeIcmpV6Reply(std::span<const std::uint8_t> message, const TIdIcmpV6Received& got, const std::string& zone,
                       TReplyStatus& reply) {
    // A link-local address is unique only on its link, so fe80::1 is shown with the zone, while
    // 2001:db8::1 gets an empty one.
    const std::string source = IPv6AddressToText({got.From.Address, LinkLocal(got.From.Address) ? zone : std::string()});
    icmpv6::DecodeReply(message, source, static_cast<std::uint8_t>(got.HopLimit), reply);
}
