// SPDX-License-Identifier: MIT
// POSIX backend: the time to live as IP_TTL ancillary data of the send
// (sendmsg), through the built-in socket library's own send.
#include "platform/DatagramTimeToLive.h"

#include "platform/posix/Wsock32Internal.h"

namespace platform {

bool DatagramsCarryTimeToLive() {
    return true;
}

std::int32_t SendToWithTimeToLive(ws::TSocket socket, const void* buffer, std::int32_t length, std::int32_t flags,
                                  const ws::TSockAddr* to, std::int32_t toLength, std::int32_t timeToLive) {
    return wsock32::SendToWithTimeToLive(socket, static_cast<const char*>(buffer), length, flags, to, toLength,
                                         timeToLive);
}

}  // namespace platform
