// SPDX-License-Identifier: MIT
#pragma once
// The system's millisecond tick count and the current process id.
#include <cstdint>

namespace platform {

// Milliseconds since the system started, wrapping at 2^32.
std::uint32_t GetTickCount();
std::uint32_t GetCurrentProcessId();

}  // namespace platform
