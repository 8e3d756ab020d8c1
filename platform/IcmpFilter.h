// SPDX-License-Identifier: MIT
#pragma once
// A kernel-side filter for the echo client's raw ICMP socket: only what can
// answer this client reaches the socket's queue: echo replies carrying its
// identifier, and destination-unreachable or time-exceeded messages that
// quote an echo request carrying it. Everything else (the client's own
// request looping back, other processes' requests and replies, errors about
// other traffic) is dropped before it is queued. The filter cannot know the
// sequence number: the client's own matching of each datagram stays the
// authority.
#include "platform/WinsockAbi.h"

#include <cstdint>
#include <span>

namespace platform {

// For a socket just made, before anything is sent on it. identifier: the two
// identifier bytes as they stand in the client's echo requests. What the
// socket queued before the filter was in place is discarded (nothing can
// answer a request not yet sent). True when the filter is in place; false
// when the system has no such filter or refuses it, which is no error: the
// socket then queues every ICMP datagram as before.
bool AttachIcmpEchoFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier);

}  // namespace platform
