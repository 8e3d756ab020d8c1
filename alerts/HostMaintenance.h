// SPDX-License-Identifier: MIT
#pragma once
// The section [Maintenance]: label=windows (alerts/Maintenance.h), or
// *=windows for every host. A host is in maintenance while a window of its
// own or of * is open, and also while every one of its parents ([Parents])
// is: what is planned for the way to a host covers the host, as a down
// parent covers it for the alerts. Maintenance is decided at the beginning
// of a cycle and holds for the whole cycle.
#include "alerts/HostDependencies.h"
#include "alerts/Maintenance.h"
#include "settings/NameValueList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace alerts {

class THostMaintenance {
public:
    using TReporter = std::function<void(std::string_view text)>;

    struct TEntry {
        std::string Key;  // a host's label as the section writes it, or *
        std::string Value;
        std::vector<TMaintenanceWindow> Windows;
    };

    // Takes the section over the hosts of dependencies (labels, parents) and
    // forgets any cycle. An entry whose key names no host (unless
    // unknownLabels, for a shard's share of a list) or whose value is not a
    // list of windows is reported once and ignored as a whole, so its hosts
    // alert as always.
    void Configure(const settings::TNameValueList& section, const THostDependencies& dependencies,
                   const TReporter& report, bool unknownLabels = false);
    // Some entry was kept: without one no host is ever in maintenance.
    bool Enabled() const { return !FEntries.empty(); }
    const std::vector<TEntry>& Entries() const { return FEntries; }

    // A cycle begins at now: each host's maintenance is decided for it.
    void BeginCycle(std::int64_t now, const TZoneOffset& offsetAt);
    // The end of the host's maintenance in this cycle, or nothing.
    std::optional<std::int64_t> End(std::size_t host) const {
        return host < FEnd.size() ? FEnd[host] : std::nullopt;
    }

private:
    std::optional<std::int64_t> Resolve(std::size_t host, std::vector<std::uint8_t>& state);

    std::vector<TEntry> FEntries;
    std::vector<std::optional<std::size_t>> FOwn;  // per host: its entry
    std::optional<std::size_t> FEveryHost;          // the entry of *
    std::vector<std::vector<std::size_t>> FParents;
    std::vector<std::optional<std::int64_t>> FOwnEnd;
    std::vector<std::optional<std::int64_t>> FEnd;
};

}  // namespace alerts
