// SPDX-License-Identifier: MIT
#include "alerts/HostDependencies.h"

#include "icmp/IdIPv6Address.h"
#include "platform/SameText.h"

#include <algorithm>

namespace alerts {

namespace {

// A label of a parent list without the blanks and control bytes around it.
std::string_view TrimLabel(std::string_view text) {
    // Through unsigned char, bytes above 127, such as those of UTF-8 letters, compare as large
    // values; as a signed char they would be negative and be trimmed as control bytes.
    auto isControl = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && isControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControl(text.back())) text.remove_suffix(1);
    return text;
}

std::string Ignored(const settings::TNameValueList::Entry& relation, std::string_view why) {
    std::string text = "Parents ";
    text.append(relation.name).append("=").append(relation.value).append(": ");
    text.append(why).append("; the relation is ignored.");
    return text;
}

}  // namespace

// One shared empty list, so that Parents and Children can return a reference even while FRelations
// has no entries.
const std::vector<std::size_t>& THostDependencies::NoHosts() {
    static const std::vector<std::size_t> none;
    return none;
}

void THostDependencies::Configure(const settings::TNameValueList& relations, const settings::TNameValueList& hosts,
                                  const TReporter& report) {
    FHosts.clear();
    FHosts.reserve(hosts.Count());
    for (const settings::TNameValueList::Entry& entry : hosts) FHosts.push_back({entry.name, entry.value});
    // Emptied before the loop below, because IsAncestor reads the relations kept so far through
    // Parents.
    FRelations = {};
    FEnabled = false;

    for (const settings::TNameValueList::Entry& relation : relations) {
        const auto child = hosts.IndexOfName(relation.name);
        if (!child) {
            report(Ignored(relation, relation.name + " names no host"));
            continue;
        }
        std::vector<std::size_t> parents;
        std::string problem;
        std::string_view rest = relation.value;
        // Stops at the first problem. Nothing is written to FRelations until the whole list has
        // passed, so a refused relation leaves no trace.
        while (problem.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view label = TrimLabel(rest.substr(0, comma));
            if (label.empty()) {
                problem = "an empty label in the list of parents";
            } else if (const auto parent = hosts.IndexOfName(label); !parent) {
                problem = std::string(label) + " names no host";
            } else if (*parent == *child || IsAncestor(*child, *parent)) {
                // With a=b kept, a later b=a finds b above a and is refused; a=a is caught by the
                // plain comparison.
                problem = relation.name + " would be its own ancestor";
            } else if (std::find(parents.begin(), parents.end(), *parent) == parents.end()) {
                // A parent repeated in the list is taken once: "r1, r2,r1" gives two parents.
                // FWaiting then starts at 2 and each of their turns lowers it once.
                parents.push_back(*parent);
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (!problem.empty()) {
            report(Ignored(relation, problem));
            continue;
        }
        if (FRelations.empty()) FRelations.resize(FHosts.size());
        // Both directions are kept: Children tells a turn whose wait to shorten, Parents decides
        // the cut-off. This loop must come before the move that empties parents.
        for (const std::size_t parent : parents) FRelations[parent].Children.push_back(*child);
        FRelations[*child].Parents = std::move(parents);
        FEnabled = true;
    }

    // Sized here because BeginCycle only writes entries by index.
    FVerdict.assign(FHosts.size(), TVerdict::Pending);
    FWaiting.assign(FHosts.size(), 0);
    FHeld.assign(FHosts.size(), false);
    BeginCycle();
}

// Whether ancestor is reached from host by going up its parents; the
// relations kept so far have no loop, so the walk ends.
bool THostDependencies::IsAncestor(std::size_t ancestor, std::size_t host) const {
    std::vector<std::size_t> todo{host};
    // Keeps a host reached by two paths, such as a shared grandparent, from being walked twice.
    std::vector<bool> seen(FHosts.size(), false);
    while (!todo.empty()) {
        const std::size_t current = todo.back();
        todo.pop_back();
        for (const std::size_t parent : Parents(current)) {
            if (parent == ancestor) return true;
            if (!seen[parent]) {
                seen[parent] = true;
                todo.push_back(parent);
            }
        }
    }
    return false;
}

std::optional<std::size_t> THostDependencies::TurnHost(std::string_view label) const {
    // Trying the next position first tells apart hosts with equal labels: after the turn of host
    // 0, the same label at index 1 gives 1, where the search from the start would give 0 again.
    const std::size_t next = FLastTurn ? *FLastTurn + 1 : 0;
    if (next < FHosts.size() && SameText(FHosts[next].Label, label)) return next;
    for (std::size_t i = 0; i < FHosts.size(); ++i) {
        if (SameText(FHosts[i].Label, label)) return i;
    }
    return std::nullopt;
}

void THostDependencies::BeginCycle() {
    for (std::size_t i = 0; i < FHosts.size(); ++i) {
        FVerdict[i] = TVerdict::Pending;
        // Counts down to 0 as the parents' turns end; a host without parents starts at 0 and is
        // decided at its own turn.
        FWaiting[i] = Parents(i).size();
        FHeld[i] = false;
    }
    FLastTurn.reset();
}

void THostDependencies::Decide(std::size_t host, bool cutOff) {
    FDecided.push_back({host, FVerdict[host] == TVerdict::Answered, cutOff});
}

const std::vector<THostDependencies::TDecision>& THostDependencies::TurnEnded(std::size_t host, bool answered) {
    FDecided.clear();
    if (host >= FHosts.size()) return FDecided;
    // Turns come with rising indices, so an equal or lower one means a new cycle. CycleEnded
    // leaves the old cycle's decisions in FDecided, and those of this turn are appended behind
    // them.
    if (FLastTurn && host <= *FLastTurn) {
        // The cycle before ended without its end being told.
        CycleEnded();
    }
    FLastTurn = host;
    FVerdict[host] = answered ? TVerdict::Answered : TVerdict::Silent;

    FReady.clear();
    for (const std::size_t child : Children(host)) {
        // A child not yet held has not had its own turn; it is decided then, as its count is
        // already 0.
        if (--FWaiting[child] == 0 && FHeld[child]) FReady.push_back(child);
    }
    if (FWaiting[host] == 0) {
        FReady.push_back(host);
    } else {
        FHeld[host] = true;
    }
    // Restores list order, as a child may stand before its parent. With child 0 and parent 1 both
    // silent, turn 0 releases nothing and turn 1 releases 0 as cut off, then 1 as not.
    std::sort(FReady.begin(), FReady.end());
    for (const std::size_t ready : FReady) {
        FHeld[ready] = false;
        const std::vector<std::size_t>& parents = Parents(ready);
        // Looks at the parents' verdicts, not their decisions, so a parent that is itself still
        // held counts as silent too. The test for no parents is needed because all_of is true for
        // an empty list.
        const bool cutOff = FVerdict[ready] == TVerdict::Silent && !parents.empty() &&
                            std::all_of(parents.begin(), parents.end(),
                                        [this](std::size_t parent) { return FVerdict[parent] == TVerdict::Silent; });
        Decide(ready, cutOff);
    }
    return FDecided;
}

const std::vector<THostDependencies::TDecision>& THostDependencies::CycleEnded() {
    FDecided.clear();
    for (std::size_t i = 0; i < FHosts.size(); ++i) {
        if (FHeld[i]) Decide(i, false);
    }
    // Must follow the loop, since it clears FHeld; FDecided stays as filled.
    BeginCycle();
    return FDecided;
}

// Reads only what Configure stored, not the cycle's state. The index is not checked: host must be
// below Count().
std::string THostDependencies::CutOffLine(std::size_t host) const {
    const THost& cut = FHosts[host];
    std::string line = "Ping Unreachable ";
    // Addresses as the failure lines and the alerts show them.
    line.append(cut.Label).append("(").append(HostDisplayText(cut.Address)).append(") behind ");
    const std::vector<std::size_t>& parents = Parents(host);
    for (std::size_t i = 0; i < parents.size(); ++i) {
        const THost& parent = FHosts[parents[i]];
        if (i != 0) line.append(", ");
        line.append(parent.Label).append("(").append(HostDisplayText(parent.Address)).append(")");
    }
    line.append(".");
    return line;
}

}  // namespace alerts
