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
#include "alerts/HostDependencies.h"
#include "service/NameValueList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// For each host of the dependencies (configured over the whole list, so
// that only relations kept there count), whether it is in the shard.
std::vector<bool> ShardMembers(const THostDependencies& hosts, TShard shard);

// The shard's hosts in list order, and its relations as [Parents] lines
// (child=parent,parent) of the relations kept over the whole list: a
// relation that was reported and ignored there is not handed on to be
// reported again.
struct TShardLists {
    TNameValueList Hosts;
    TNameValueList Parents;
};
TShardLists ShardLists(const THostDependencies& hosts, TShard shard);
