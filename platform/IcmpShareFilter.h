// SPDX-License-Identifier: MIT
#pragma once
// Receiving sockets that split the concurrent cycle's exchanges between
// them. One socket's queue is capped by the system (Linux: net.core.rmem_max,
// 212992 bytes by default: some 160 replies), so the cycle receives on
// several, each with a filter that takes only the replies and error messages
// of its share of the sequence numbers: the low bits of the sequence (or of
// the quoted request's) name the socket. The replies in flight then have N
// queues' room, without any privilege beyond the raw socket's.
#include "platform/WinsockAbi.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// The most sockets a family's exchanges are split over: a power of two.
// Every ICMP datagram that comes in is offered to each of them, and all of
// them, both families', are waited on at once (SocketReadyWait.h).
std::size_t MostIcmpEchoShares();

// Replaces a raw echo socket's filter (IcmpFilter.h, IcmpV6Socket.h) by one
// that passes only what the echo filter passes and whose sequence number
// (as the echo client writes it), masked by shares - 1, is share. shares: a
// power of two up to 256. True when in
// place; false when the system takes no such filter (then the socket keeps
// the filter it had, and the cycle receives on one socket only).
bool AttachIcmpEchoShareFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier,
                               std::uint16_t share, std::uint16_t shares);
bool AttachIcmpV6EchoShareFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier,
                                 std::uint16_t share, std::uint16_t shares);

// Closes a share's socket to every datagram (PauseIcmpEchoShare) or opens it
// again to its share's answers (ResumeIcmpEchoShare), by the kernel's type
// filter, which runs before a datagram is copied for the socket: a paused
// socket costs nothing per datagram that comes in, where an open one costs a
// copy that its program then drops. For a socket with a share filter of
// this family (v6: ICMPv6) in place; true when done.
bool PauseIcmpEchoShare(ws::TSocket socket, bool v6);
bool ResumeIcmpEchoShare(ws::TSocket socket, bool v6);

}  // namespace platform
