// SPDX-License-Identifier: MIT
#pragma once
// Hosts behind other hosts, from the section [Parents]: child=parent, or
// child=parent,parent,... (labels of [Hosts], without regard to case). A host
// that answered none of its exchanges is cut off when, in the same cycle,
// every one of its parents answered none of theirs (a cut-off parent never
// answers, so a chain is cut off from its top). A cut-off host sends no alert
// of its own: the parent's alert tells the one thing that matters.
//
// The turns of a cycle arrive here in list order, from whichever cycle runs
// them. A host's decision is held until the turns of all its parents in this
// cycle have ended, wherever they stand in the list; each completed turn
// releases the decisions that it makes possible, in list order.
#include "settings/NameValueList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace alerts {

class THostDependencies {
public:
    using TReporter = std::function<void(std::string_view text)>;

    struct TDecision {
        std::size_t Host;  // index in the host list
        bool Answered;
        bool CutOff;
    };

    // Takes the relations over the hosts and forgets any cycle. A relation
    // that names no host, has an empty label in its list, or would make a
    // host its own ancestor (the earlier line wins) is reported once and
    // ignored as a whole, so its child alerts on its own.
    void Configure(const settings::TNameValueList& relations, const settings::TNameValueList& hosts,
                   const TReporter& report);
    // Some relation was kept; without one nothing is held or cut off.
    bool Enabled() const { return FEnabled; }
    // The number of hosts Configure was given; hosts are their indices.
    std::size_t Count() const { return FHosts.size(); }

    // The index of the host labelled label, looked for first where the list
    // order puts the next turn.
    std::optional<std::size_t> TurnHost(std::string_view label) const;

    // The completed turn of host in this cycle: the decisions it releases,
    // in list order (valid until the next call). A turn of a host that
    // already had its turn in the cycle, or of one before the last, begins a
    // new cycle: what the old one still held is released first.
    const std::vector<TDecision>& TurnEnded(std::size_t host, bool answered);
    // The end of a cycle. A decision still held waits for a parent that the
    // cycle did not reach (an error ended it): nothing shows that parent
    // down, so the host is not cut off. Releases them in list order.
    const std::vector<TDecision>& CycleEnded();

    // "Ping Unreachable label(host) behind parent(host)." with every parent
    // of host, in the order of its relation, separated by ", ".
    std::string CutOffLine(std::size_t host) const;

    const std::string& Label(std::size_t host) const { return FHosts[host].Label; }
    const std::string& Address(std::size_t host) const { return FHosts[host].Address; }
    const std::vector<std::size_t>& Parents(std::size_t host) const {
        return FRelations.empty() ? NoHosts() : FRelations[host].Parents;
    }

private:
    enum class TVerdict : std::uint8_t { Pending, Answered, Silent };

    struct THost {
        std::string Label;
        std::string Address;
    };
    struct TRelations {
        std::vector<std::size_t> Parents;
        std::vector<std::size_t> Children;
    };

    static const std::vector<std::size_t>& NoHosts();
    const std::vector<std::size_t>& Children(std::size_t host) const {
        return FRelations.empty() ? NoHosts() : FRelations[host].Children;
    }

    bool IsAncestor(std::size_t ancestor, std::size_t host) const;
    void BeginCycle();
    void Decide(std::size_t host, bool cutOff);

    std::vector<THost> FHosts;
    // Per host once some relation is kept; a list without [Parents] (the
    // most) has no room for them.
    std::vector<TRelations> FRelations;
    bool FEnabled = false;

    // This cycle.
    std::vector<TVerdict> FVerdict;
    std::vector<std::size_t> FWaiting;  // parents whose turn has not ended
    std::vector<bool> FHeld;
    std::optional<std::size_t> FLastTurn;
    std::vector<std::size_t> FReady;
    std::vector<TDecision> FDecided;
};

}  // namespace alerts
