// SPDX-License-Identifier: MIT
#pragma once
// The system's limit on a socket's receive queue, which bounds how many
// replies the concurrent cycle can have on their way at once.
#include "platform/WinsockAbi.h"

#include <cstdint>
#include <optional>

namespace platform {

// The most a socket's receive queue may be asked for, where that limit binds
// this process (Linux: net.core.rmem_max, unless the process may go beyond
// it); nothing where none does.
std::optional<std::int64_t> ReceiveQueueLimit();

// Asks for a queue of bytes beyond that limit, where the process may; false
// where it may not.
bool ForceReceiveQueue(ws::TSocket socket, std::int32_t bytes);

}  // namespace platform
