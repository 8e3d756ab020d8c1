// SPDX-License-Identifier: MIT
#pragma once
// The system's own time stamps of a raw socket's datagrams: when a reply
// reached the system and when a request left it, both on one clock, so that
// a round trip is the wire's and not the time a busy process took to get to
// its socket. Where the system stamps nothing (Windows), every call here
// answers "no stamp" and the caller stamps in user space, next to its calls.
#include "platform/WinsockAbi.h"

#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// Nanoseconds on the clock the system stamps packets with; only differences
// of two such stamps mean anything.
using TPacketStamp = std::int64_t;

// Now, on the clock of the system's stamps: a send's stamp where the system
// gave none (taken just before the send). Nothing where it stamps nothing.
std::optional<TPacketStamp> PacketClockNow();

// Asks the system to stamp what the socket receives and sends. False where
// it cannot: no datagram of that socket then carries a stamp.
bool StampPackets(ws::TSocket socket);

// Whether a receive can tell that nothing is queued without waiting. Where
// it can, a socket that a wait found ready may hold only send stamps, and a
// receive must not wait for a reply then.
bool TellsQueuedDatagrams();

// Keeps every datagram out of the socket's receive queue, for a socket that
// only sends: what the system charges to that queue is then only the stamps
// of its sends, never a reply that another socket waits for. False where the
// system cannot.
bool ReceiveNothing(ws::TSocket socket);

// Asks the system to stamp only what the socket receives: a socket whose
// wait must see replies alone (no send stamps on its error queue).
bool StampReceives(ws::TSocket socket);

// As ReceiveQueuedDatagram (QueuedDatagram.h), with the datagram's receive
// stamp where the system gave one.
std::optional<std::int32_t> ReceiveQueuedStamped(ws::TSocket socket, void* buffer, std::int32_t length,
                                                 std::optional<TPacketStamp>& stamp);

// One send stamp, taken off the socket's error queue without a wait: tail
// gets the last tail.size() bytes of the datagram sent (the request itself,
// whatever headers the system put before it). Nothing when none is queued.
std::optional<TPacketStamp> TakeSendStamp(ws::TSocket socket, std::span<std::uint8_t> tail);

}  // namespace platform
