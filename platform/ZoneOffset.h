// SPDX-License-Identifier: MIT
#pragma once
// The local zone's distance from UTC at a given moment, so that calendar
// times of the local clock can be turned into moments and back, daylight
// saving included.
#include <cstdint>
#include <ctime>

namespace platform {

// Local time minus UTC, in seconds, at the moment unixSeconds (seconds since
// the Unix epoch), by the zone rules of the process. Backend.
std::int64_t UtcOffsetAt(std::int64_t unixSeconds);
// The local calendar fields at that moment, for strftime; all zero when the
// runtime cannot tell them. Backend.
std::tm LocalFieldsAt(std::int64_t unixSeconds);

}  // namespace platform
