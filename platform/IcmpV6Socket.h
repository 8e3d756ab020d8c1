// SPDX-License-Identifier: MIT
#pragma once
// What the IPv6 echo path needs of the system beside the Windows Sockets 1.1
// library of the IPv4 path, which knows no IPv6: a raw ICMPv6 socket (the
// system computes its checksum), its sends with a hop limit, its receives
// with the sender and the hop limit, a kernel-side filter, and the IPv6
// name lookup. The handles are sockets of the same kind as the socket
// library's, so its select waits on them (with its cancel). Failures are -1
// (or InvalidSocket) with a Windows Sockets error number in error.
#include "platform/WinsockAbi.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

struct TIcmpV6Peer {
    std::array<std::uint8_t, 16> Address{};  // network order
    std::uint32_t ScopeId = 0;               // interface index for a link-local address; 0 none
};

ws::TSocket OpenIcmpV6Socket(std::int32_t& error);
void CloseIcmpV6Socket(ws::TSocket socket);

// For a socket just made, before anything is sent on it: only echo replies
// carrying the identifier (as it stands in the request) and the error
// messages that can quote an echo request reach its queue. False when the
// system has no such filter or refuses it, which is no error: the client's
// own matching sorts every datagram all the same.
bool AttachIcmpV6EchoFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier);

// The number of bytes sent.
std::int32_t SendIcmpV6(ws::TSocket socket, std::span<const std::uint8_t> message, const TIcmpV6Peer& to,
                        std::int32_t hopLimit, std::int32_t& error);

// One whole message: its length, or -1 (10040 when it is longer than the
// buffer, 10035 when queuedOnly and nothing is queued or the system cannot
// tell without a wait). hopLimit is 0 where the system does not tell it.
// stamp, where given, gets the system's receive stamp (PacketStamps.h) or
// nothing.
std::int32_t ReceiveIcmpV6(ws::TSocket socket, std::span<std::uint8_t> buffer, bool queuedOnly, TIcmpV6Peer& from,
                           std::int32_t& hopLimit, std::int32_t& error, std::optional<std::int64_t>* stamp = nullptr);

// The first IPv6 address of a host name: 0, or the Windows Sockets number
// of the failure (11001 not found, 11004 no IPv6 address, ...).
std::int32_t LookupIPv6Host(const std::string& name, TIcmpV6Peer& found);

// The interface index of a zone: its number, or the index of the interface
// of that name; 0 when there is none.
std::uint32_t IPv6ZoneIndex(const std::string& zone);

}  // namespace platform
