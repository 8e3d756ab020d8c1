// SPDX-License-Identifier: MIT
#pragma once
// The raw ICMPv6 socket of the IPv6 echo path, for one exchange (PingIPv6)
// or for all of a concurrent cycle's IPv6 exchanges at once: made with the
// kernel-side filter on this client's identifier before anything is sent,
// its sends and receives raising and reporting as the IPv4 path's do, and
// closed with the object. Only the system calls are the platform's
// (platform/IcmpV6Socket.h).
#include "icmp/IdIcmpClient.h"
#include "platform/IcmpV6Socket.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// One message received, and where it came from.
struct TIdIcmpV6Received {
    std::int32_t Count = 0;  // 0: nothing in time; -1: Error tells why
    std::int32_t Error = 0;
    platform::TIcmpV6Peer From;
    std::int32_t HopLimit = 0;
    std::optional<std::int64_t> Stamp;  // the system's receive stamp, where the socket asked for it
};

class TIdIcmpV6Socket {
public:
    TIdIcmpV6Socket() = default;
    ~TIdIcmpV6Socket();
    TIdIcmpV6Socket(const TIdIcmpV6Socket&) = delete;
    TIdIcmpV6Socket& operator=(const TIdIcmpV6Socket&) = delete;

    // Makes the socket and puts the filter on it (identifier: the two bytes
    // as they stand in the requests). A system without IPv6 or without
    // ICMPv6 raw sockets raises its socket error (10047, 10043); any other
    // refusal (no right to open raw sockets) raises as the IPv4 path does.
    void Open(std::span<const std::uint8_t, 2> identifier);
    bool IsOpen() const { return FSocket != ws::InvalidSocket; }
    ws::TSocket Socket() const { return FSocket; }

    // Sends the ICMPv6 request with the IPv4 path's hop limit; raises as the
    // IPv4 send does.
    void Send(std::span<const std::uint8_t> request, const platform::TIcmpV6Peer& peer);
    // One message into buffer (cleared first, so that what lies past a
    // message reads as zero); queuedOnly: without a wait (10035 when none).
    TIdIcmpV6Received Receive(std::span<std::uint8_t> buffer, bool queuedOnly);

private:
    ws::TSocket FSocket = ws::InvalidSocket;
};

// The record of a message received (Count above 0): as the IPv4 decoding
// makes it, the source shown in its RFC 5952 form, with zone (the host
// text's) when it is a link-local address. Raises as the decoding does.
void DecodeIcmpV6Reply(std::span<const std::uint8_t> message, const TIdIcmpV6Received& got, const std::string& zone,
                       TReplyStatus& reply);
