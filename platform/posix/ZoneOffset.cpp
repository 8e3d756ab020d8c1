// SPDX-License-Identifier: MIT
// POSIX backend: the zone's offset from localtime_r (TZ, else /etc/localtime).
#include "platform/ZoneOffset.h"

#include <ctime>

namespace platform {

std::int64_t UtcOffsetAt(std::int64_t unixSeconds) {
    const time_t moment = static_cast<time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

std::tm LocalFieldsAt(std::int64_t unixSeconds) {
    const time_t moment = static_cast<time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return {};
    return local;
}

}  // namespace platform
