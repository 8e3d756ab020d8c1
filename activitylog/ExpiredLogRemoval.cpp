// SPDX-License-Identifier: MIT
#include "activitylog/ActivityLog.h"
#include "activitylog/LogRetention.h"
#include "platform/OwnFileRemoval.h"

#include <algorithm>

namespace activitylog {

// Copies the settings under the lock and releases it before removing files, because each Write
// below takes the same non-recursive mutex. With logging off, or keepDays zero or negative,
// nothing is removed.
void TActivityLog::RemoveExpired(const platform::TLocalDateTime& today) {
    std::string dir;
    std::int32_t keepDays = 0;
    {
        std::lock_guard lock(FMutex);
        if (FNoLog || FKeepDays <= 0) return;
        dir = FDir;
        keepDays = FKeepDays;
    }
    const platform::TFileRemovals removals =
        platform::RemoveOwnFiles(dir, [&](std::string_view name) { return IsExpiredLog(name, today, keepDays); });
    std::vector<std::string> removed = removals.Removed;
    // The names carry yyyymmdd, so text order logs the oldest removal first.
    std::sort(removed.begin(), removed.end());
    for (const std::string& name : removed) Write("Old log removed: " + name);
    for (const auto& failure : removals.Failed) {
        Write("Old logs not removed: " + (failure.Name.empty() ? dir : failure.Name) + ": " + failure.Reason);
    }
}

}  // namespace activitylog
