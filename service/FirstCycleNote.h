// SPDX-License-Identifier: MIT
#pragma once
// Console mode: a person watching the service start waits a whole interval
// for the first cycle; one line on stdout says when it comes. The activity
// log does not get it.
#include "platform/LocalTime.h"

#include <cstdint>
#include <string>

namespace service {

// "First cycle at HH:MM:SS (in N s)." for a timer of intervalMs armed at now.
std::string FirstCycleText(const platform::TLocalDateTime& now, std::uint32_t intervalMs);

// The line on stdout, in console mode only, and only for a timer that fires
// (an interval of 0 never does).
void TellFirstCycle(std::uint32_t intervalMs);

}  // namespace service
