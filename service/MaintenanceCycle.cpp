// SPDX-License-Identifier: MIT
// BeginMaintenanceCycle: [Maintenance] at the beginning of a cycle. Each
// host's maintenance is decided once, so that a window ending while the
// cycle runs ends with the cycle; its beginning and its end are logged
// (the log stays the record of what was and was not sent), and the metrics
// and pages learn of it.
#include "icmp/IdIPv6Address.h"
#include "platform/WallClock.h"
#include "platform/ZoneOffset.h"
#include "service/Unit1.h"

#include <cmath>

namespace service {

void TKorvane::BeginMaintenanceCycle() {
    if (!FMaintenance.Enabled() && FMaintenanceLogged.empty()) return;
    const auto now = static_cast<std::int64_t>(std::floor(platform::UnixTimeNow()));
    FMaintenance.BeginCycle(now, platform::UtcOffsetAt);
    std::map<std::string, std::int64_t, std::less<>> logged;
    for (std::size_t host = 0; host < FHosts->Count(); ++host) {
        const settings::TNameValueList::Entry& entry = (*FHosts)[host];
        const std::optional<std::int64_t> end = FMaintenance.End(host);
        FMetrics.Maintenance(host, end);
        const auto was = FMaintenanceLogged.find(entry.name);
        const std::string shown = entry.name + "(" + HostDisplayText(entry.value) + ")";
        if (end) {
            logged.emplace(entry.name, *end);
            if (was == FMaintenanceLogged.end() || was->second != *end) {
                WriteLog("Maintenance of " + shown + " until " + alerts::LocalMinuteText(*end, platform::UtcOffsetAt) +
                         ": no alerts are sent for it.");
            }
        } else if (was != FMaintenanceLogged.end()) {
            WriteLog("Maintenance of " + shown + " ended.");
        }
    }
    FMaintenanceLogged = std::move(logged);
}

}  // namespace service
