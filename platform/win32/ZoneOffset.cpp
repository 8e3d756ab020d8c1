// SPDX-License-Identifier: MIT
// Win32 backend: the zone's offset as the C runtime's local time gives it
// (the system's time-zone settings, or TZ when set), compared with the same
// calendar fields read as UTC.
#include "platform/ZoneOffset.h"

#include <ctime>

namespace platform {

std::int64_t UtcOffsetAt(std::int64_t unixSeconds) {
    const __time64_t moment = unixSeconds;
    std::tm local{};
    if (_localtime64_s(&local, &moment) != 0) return 0;
    const __time64_t asUtc = _mkgmtime64(&local);
    if (asUtc == -1) return 0;
    return static_cast<std::int64_t>(asUtc - moment);
}

std::tm LocalFieldsAt(std::int64_t unixSeconds) {
    const __time64_t moment = unixSeconds;
    std::tm local{};
    if (_localtime64_s(&local, &moment) != 0) return {};
    return local;
}

}  // namespace platform
