// SPDX-License-Identifier: MIT
#pragma once
// A time to live that each datagram carries itself instead of its socket. A
// socket made for a single exchange then needs no option call of its own
// before its one send, which saves a system call per exchange.
#include "platform/WinsockAbi.h"

#include <cstdint>

namespace platform {

// Whether a send can carry its own time to live (Linux); where it cannot
// (Windows Sockets 1.1), the option is set on the socket as before.
bool DatagramsCarryTimeToLive();

// The socket library's sendto, its results and last error alike, the
// datagram leaving with the given time to live (1 to 255). Where datagrams
// cannot carry one it fails with -1 and no last error of its own.
std::int32_t SendToWithTimeToLive(ws::TSocket socket, const void* buffer, std::int32_t length, std::int32_t flags,
                                  const ws::TSockAddr* to, std::int32_t toLength, std::int32_t timeToLive);

}  // namespace platform
