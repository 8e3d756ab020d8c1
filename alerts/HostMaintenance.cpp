// SPDX-License-Identifier: MIT
#include "alerts/HostMaintenance.h"

#include "platform/SameText.h"

#include <algorithm>
#include <utility>

namespace alerts {

namespace {

std::string MaintenanceIgnored(const settings::TNameValueList::Entry& entry, std::string_view why) {
    std::string text = "Maintenance ";
    text.append(entry.name).append("=").append(entry.value).append(": ");
    text.append(why).append("; the entry is ignored.");
    return text;
}

}  // namespace

void THostMaintenance::Configure(const settings::TNameValueList& section, const THostDependencies& dependencies,
                                 const TReporter& report, bool unknownLabels) {
    const std::size_t count = dependencies.Count();
    FEntries.clear();
    FEveryHost.reset();
    FOwn = {};
    FParents = {};
    FOwnEnd = {};
    FEnd = {};
    // Each host named by an entry, with the entry, in the section's order.
    std::vector<std::pair<std::size_t, std::size_t>> named;

    for (const settings::TNameValueList::Entry& entry : section) {
        std::vector<std::size_t> hosts;
        const bool every = entry.name == "*";
        if (!every) {
            for (std::size_t host = 0; host < count; ++host) {
                if (SameText(dependencies.Label(host), entry.name)) hosts.push_back(host);
            }
            if (hosts.empty() && !unknownLabels) {
                report(MaintenanceIgnored(entry, entry.name + " names no host"));
                continue;
            }
        }
        std::vector<TMaintenanceWindow> windows;
        try {
            windows = ParseMaintenanceWindows(entry.value);
        } catch (const EMaintenanceWindow& e) {
            report(MaintenanceIgnored(entry, e.Message()));
            continue;
        }
        const std::size_t index = FEntries.size();
        FEntries.push_back({entry.name, entry.value, std::move(windows)});
        if (every) FEveryHost = index;
        for (const std::size_t host : hosts) named.emplace_back(host, index);
    }
    // Room per host only where some host can be in maintenance: End() of a
    // host beyond it is nothing.
    if (FEntries.empty()) return;
    FOwn.assign(count, std::nullopt);
    for (const auto& [host, index] : named) FOwn[host] = index;
    FParents.assign(count, {});
    for (std::size_t host = 0; host < count; ++host) FParents[host] = dependencies.Parents(host);
    FOwnEnd.assign(count, std::nullopt);
    FEnd.assign(count, std::nullopt);
}

void THostMaintenance::BeginCycle(std::int64_t now, const TZoneOffset& offsetAt) {
    if (FEntries.empty()) return;
    std::vector<std::optional<std::int64_t>> entryEnd(FEntries.size());
    for (std::size_t i = 0; i < FEntries.size(); ++i) entryEnd[i] = MaintenanceEnd(FEntries[i].Windows, now, offsetAt);
    for (std::size_t host = 0; host < FOwn.size(); ++host) {
        std::optional<std::int64_t> end = FOwn[host] ? entryEnd[*FOwn[host]] : std::nullopt;
        if (FEveryHost && entryEnd[*FEveryHost] && (!end || *entryEnd[*FEveryHost] > *end)) end = entryEnd[*FEveryHost];
        FOwnEnd[host] = end;
    }
    // 0: not resolved yet, 1: being resolved, 2: resolved. [Parents] keeps
    // no loop, so 1 is never met again on the way up.
    std::vector<std::uint8_t> state(FOwn.size(), 0);
    for (std::size_t host = 0; host < FOwn.size(); ++host) Resolve(host, state);
}

// A host's own windows, or those of its parents once all of them are in
// maintenance: until the first of theirs ends.
std::optional<std::int64_t> THostMaintenance::Resolve(std::size_t host, std::vector<std::uint8_t>& state) {
    if (state[host] == 2) return FEnd[host];
    if (state[host] == 1) return std::nullopt;
    state[host] = 1;
    std::optional<std::int64_t> end = FOwnEnd[host];
    std::optional<std::int64_t> parentsEnd;
    bool allParents = !FParents[host].empty();
    for (const std::size_t parent : FParents[host]) {
        const std::optional<std::int64_t> parentEnd = Resolve(parent, state);
        if (!parentEnd) {
            allParents = false;
            break;
        }
        parentsEnd = parentsEnd ? std::min(*parentsEnd, *parentEnd) : *parentEnd;
    }
    if (allParents && parentsEnd && (!end || *parentsEnd > *end)) end = parentsEnd;
    FEnd[host] = end;
    state[host] = 2;
    return end;
}

}  // namespace alerts
