// SPDX-License-Identifier: MIT
#pragma once
// Taking a datagram that a socket has queued already, without a wait. On
// loopback a reply is usually queued before the send returns, and a wait
// that ends at once still costs a system call of its own. Only the wait sees
// a cancel (SocketWaitCancel.h), so a loop that receives again and again must
// wait between its receives, not take this path every time.
#include "platform/WinsockAbi.h"

#include <cstdint>
#include <optional>

namespace platform {

// The datagram's length, or -1 with the socket library's last error set, as
// its recv would give them; nothing when no datagram is queued, or where the
// system cannot tell without a wait (Windows): then wait and receive as
// before.
std::optional<std::int32_t> ReceiveQueuedDatagram(ws::TSocket socket, void* buffer, std::int32_t length);

}  // namespace platform
