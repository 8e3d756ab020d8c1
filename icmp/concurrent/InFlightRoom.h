// SPDX-License-Identifier: MIT
#pragma once
// How many exchanges the concurrent cycle keeps in flight: never more than
// its receiving sockets' queues hold replies for, so that a burst of replies
// is never dropped. Where the system caps one queue below that, the cycle
// receives on several; beyond what MostShares of them hold, the cap keeps
// the exchanges in flight below Parallel, which the banner and -check then say.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace icmp::concurrent {

// The room one small reply takes in a socket's queue, with the kernel's
// bookkeeping (its truesize; on a veth it is larger than on loopback).
inline constexpr std::int64_t ReplyQueueRoom = 2304;
// The sequence numbers in flight must stay unique.
inline constexpr std::int32_t MaxInFlight = 65000;

// The most receiving sockets the cycle splits a family's exchanges over
// (platform/IcmpShareFilter.h), each with a queue of its own: every ICMP
// datagram that comes in is offered to each of them. 128 on Linux, which
// waits on any number of sockets at once (platform/SocketReadyWait.h); 16
// where the socket library's select (64 handles) is the wait.
std::size_t MostShares();

// How many receiving sockets, each holding held replies, the cycle splits
// want exchanges over: a power of two, 1 where one holds them all.
std::size_t SharesFor(std::size_t want, std::size_t held);

// The replies a queue of so many bytes holds: an eighth is kept for foreign
// datagrams the filter lets through, and error messages.
std::size_t RepliesHeld(std::int64_t queueBytes);

// "Parallel: 1000 (161 in flight: net.core.rmem_max 212992)" when the limit
// keeps fewer exchanges in flight than Parallel (and the list) would have;
// nothing otherwise.
std::optional<std::string> InFlightCutText(std::int32_t parallel, std::size_t hosts);

}  // namespace icmp::concurrent
