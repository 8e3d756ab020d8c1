// SPDX-License-Identifier: MIT
#pragma once
// A wait for datagrams on more sockets than the socket library's select
// takes (its set holds 64 handles: the Windows ABI). The concurrent cycle
// receives on up to MostIcmpEchoShares() sockets per family (IcmpShareFilter.h);
// where the system polls any number of descriptors (Linux), this wait takes
// them all at once. A cancel of socket waits (SocketWaitCancel.h) ends it as
// it ends the select.
#include "platform/WinsockAbi.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Like the select on a read list: waits up to timeoutMs (0: none) for any of
// sockets to be readable, keeps the readable ones in sockets (in order) and
// returns their number, 0 when none became readable in time, -1 when the
// wait was cancelled or failed. Nothing where the system has no such wait
// (Windows): the socket library's select serves there.
std::optional<std::int32_t> WaitReadable(std::vector<ws::TSocket>& sockets, std::int32_t timeoutMs);

}  // namespace platform
