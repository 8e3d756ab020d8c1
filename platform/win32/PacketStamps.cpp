// SPDX-License-Identifier: MIT
// Win32 backend: Windows Sockets stamp no raw datagrams; the caller's own
// stamps, taken next to its send and receive calls, stand in.
#include "platform/PacketStamps.h"

namespace platform {

bool TellsQueuedDatagrams() { return false; }

std::optional<TPacketStamp> PacketClockNow() { return std::nullopt; }

bool StampPackets(ws::TSocket) { return false; }

bool ReceiveNothing(ws::TSocket) { return false; }

bool StampReceives(ws::TSocket) { return false; }

std::optional<std::int32_t> ReceiveQueuedStamped(ws::TSocket, void*, std::int32_t, std::optional<TPacketStamp>& stamp) {
    stamp.reset();
    return std::nullopt;
}

std::optional<TPacketStamp> TakeSendStamp(ws::TSocket, std::span<std::uint8_t>) { return std::nullopt; }

}  // namespace platform
