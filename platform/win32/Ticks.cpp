// SPDX-License-Identifier: MIT
// Win32 backend: the system's tick count and the process id, straight from
// the system.
#include "platform/Ticks.h"

#include <windows.h>

namespace platform {

std::uint32_t GetTickCount() { return ::GetTickCount(); }

std::uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace platform
