// SPDX-License-Identifier: MIT
#pragma once
// Shard=i/N: one instance of a fleet that reads one host list monitors only
// its share of it. A host belongs to shard i (1..N) when
//
//     FNV-1a 64 (key) mod N == i - 1
//
// where key is the label, as [Hosts] writes it with ASCII A-Z taken as a-z
// (labels are matched without regard to case; every other byte as it is),
// of the host's topmost parent under [Parents], or of the host itself when
// it has none. A host and its parents therefore share a shard, and each
// instance keeps every relation it needs.
//
// Hosts can be tied to more than one top: a host with two parents whose
// chains end at different tops. Every host tied together through relations
// then takes the shard of the lowest of those tops' keys (byte order), so
// that no relation is ever cut by the sharding.
#include "settings/NameValueList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

struct TShard {
    std::uint32_t Index = 1;  // 1..Count
    std::uint32_t Count = 1;
};

// "i/N" with 1 <= i <= N, decimal digits only (blanks around each number
// allowed); anything else is no shard.
std::optional<TShard> ShardFromText(std::string_view text);
// The failure of a start whose settings file has a Shard that is not one.
std::string NotAShardText(std::string_view text, std::string_view file);
// The same fault as one problem among others, as -check and a refused
// reload name it: "[Default] Shard=<text>: not i/N with 1 <= i <= N".
std::string ShardProblemText(std::string_view text);

// "i/N" as the banner shows it.
std::string ShardText(TShard shard);

std::uint64_t Fnv1a64(std::string_view bytes);
// The key of a label: ASCII letters in lower case.
std::string ShardKey(std::string_view label);

// A host as the sharding sees it: its label and the indices of its parents
// (the relations kept over the whole list).
struct TShardHost {
    std::string_view Label;
    std::span<const std::size_t> Parents;
};
std::vector<bool> ShardMembersOf(std::span<const TShardHost> hosts, TShard shard);

// For each host of the dependencies (configured over the whole list, so
// that only relations kept there count), whether it is in the shard. Any
// relations with Count(), Label(i), Address(i) and Parents(i) will do: the
// sharding needs no more of them.
template <class TRelations>
std::vector<bool> ShardMembers(const TRelations& hosts, TShard shard) {
    std::vector<TShardHost> plain;
    plain.reserve(hosts.Count());
    for (std::size_t host = 0; host < hosts.Count(); ++host) plain.push_back({hosts.Label(host), hosts.Parents(host)});
    return ShardMembersOf(plain, shard);
}

// The shard's hosts in list order, and its relations as [Parents] lines
// (child=parent,parent) of the relations kept over the whole list: a
// relation that was reported and ignored there is not handed on to be
// reported again.
struct TShardLists {
    TNameValueList Hosts;
    TNameValueList Parents;
};
template <class TRelations>
TShardLists ShardLists(const TRelations& hosts, TShard shard) {
    const std::vector<bool> members = ShardMembers(hosts, shard);
    TShardLists lists;
    for (std::size_t host = 0; host < hosts.Count(); ++host) {
        if (!members[host]) continue;
        lists.Hosts.SetValue(hosts.Label(host), hosts.Address(host));
        std::string parents;
        for (const std::size_t parent : hosts.Parents(host)) {
            if (!parents.empty()) parents += ',';
            parents += hosts.Label(parent);
        }
        if (!parents.empty()) lists.Parents.SetValue(hosts.Label(host), parents);
    }
    return lists;
}

}  // namespace settings
