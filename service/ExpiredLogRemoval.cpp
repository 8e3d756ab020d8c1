// SPDX-License-Identifier: MIT
#include "activitylog/LogRetention.h"
#include "platform/OwnFileRemoval.h"
#include "service/Unit1.h"

#include <algorithm>

// Does nothing while FNoLog is set or FLogKeepDays is 0 or below.
void TKorvane::RemoveExpiredLogs(const platform::TLocalDateTime& today) {
    if (FNoLog || FLogKeepDays <= 0) return;
    const std::int32_t keepDays = FLogKeepDays;
    const platform::TFileRemovals removals =
        platform::RemoveOwnFiles(FLogDir, [&](std::string_view name) { return activitylog::IsExpiredLog(name, today, keepDays); });
    std::vector<std::string> removed = removals.Removed;
    // Sorted by name, so the log lines come in the same order whatever order the files were
    // removed in.
    std::sort(removed.begin(), removed.end());
    for (const std::string& name : removed) WriteLog("Old log removed: " + name);
    for (const auto& failure : removals.Failed) {
        // A failure with no file name is reported against FLogDir itself.
        WriteLog("Old logs not removed: " + (failure.Name.empty() ? FLogDir : failure.Name) + ": " + failure.Reason);
    }
}
