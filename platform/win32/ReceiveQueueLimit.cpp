// SPDX-License-Identifier: MIT
// Win32 backend: SO_RCVBUF is granted as asked; no system-wide cap applies.
#include "platform/ReceiveQueueLimit.h"

namespace platform {

std::optional<std::int64_t> ReceiveQueueLimit() { return std::nullopt; }

bool ForceReceiveQueue(ws::TSocket, std::int32_t) { return false; }

}  // namespace platform
