// SPDX-License-Identifier: MIT
#include "settings/Shard.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>

namespace settings {

namespace {

// Decides which hosts of a list belong to one shard, and parses and prints the i/N text.
// ShardMembersOf first joins each host with its parents, then picks the lowest top key of each
// group, and last hashes that key, so hosts of one group get the same answer. The passes must stay
// in this order, because a group's root is final only after the last join. Nothing is kept between
// calls.
std::string_view Trim(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Digits only: no sign, no hexadecimal, no trailing text.
std::optional<std::uint32_t> Number(std::string_view text) {
    text = Trim(text);
    // The empty text needs its own test, since all_of holds for an empty range.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow in ec, so 4294967296 gives nothing instead of a wrapped number.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Union-find over the host indices: hosts tied by a relation share a root.
class TGroups {
public:
    explicit TGroups(std::size_t count) : FUp(count) { std::iota(FUp.begin(), FUp.end(), std::size_t{0}); }
    // Each step also points i at its grandparent, which shortens later walks. Lookups therefore
    // write to FUp, but never change which root a host has.
    std::size_t Find(std::size_t i) {
        while (FUp[i] != i) i = FUp[i] = FUp[FUp[i]];
        return i;
    }
    // Joining two hosts of one group only points their root at itself again.
    void Join(std::size_t a, std::size_t b) { FUp[Find(a)] = Find(b); }

private:
    std::vector<std::size_t> FUp;
};

}  // namespace

std::optional<TShard> ShardFromText(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto index = Number(text.substr(0, slash));
    const auto count = Number(text.substr(slash + 1));
    // A count of zero would divide by zero in ShardMembersOf, and an index of zero would wrap in
    // Index - 1.
    if (!index || !count || *count == 0 || *index == 0 || *index > *count) return std::nullopt;
    return TShard{*index, *count};
}

std::string NotAShardText(std::string_view text, std::string_view file) {
    std::string message = "Shard=";
    message.append(text).append(" is not a shard (i/N: N at least 1, i from 1 to N): ").append(file);
    return message;
}

std::string ShardProblemText(std::string_view text) {
    std::string problem = "[Default] Shard=";
    problem.append(text).append(": not i/N with 1 <= i <= N");
    return problem;
}

std::string ShardText(TShard shard) { return std::to_string(shard.Index) + "/" + std::to_string(shard.Count); }

std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // Without the cast, a byte above 127 could be sign-extended and change the upper half of
        // the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string ShardKey(std::string_view label) {
    std::string key(label);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::vector<bool> ShardMembersOf(std::span<const TShardHost> hosts, TShard shard) {
    const std::size_t count = hosts.size();
    TGroups groups(count);
    for (std::size_t host = 0; host < count; ++host) {
        // Parents must hold indices below count; they are used unchecked.
        for (const std::size_t parent : hosts[host].Parents) groups.Join(host, parent);
    }
    // The lowest key among the tops (hosts without parents) of each group;
    // the relations kept have no loop, so every group has a top.
    std::vector<std::optional<std::string>> groupKey(count);
    for (std::size_t host = 0; host < count; ++host) {
        if (!hosts[host].Parents.empty()) continue;
        std::optional<std::string>& key = groupKey[groups.Find(host)];
        std::string own = ShardKey(hosts[host].Label);
        if (!key || own < *key) key = std::move(own);
    }
    std::vector<bool> members(count);
    for (std::size_t host = 0; host < count; ++host) {
        const std::optional<std::string>& key = groupKey[groups.Find(host)];
        const std::string_view text = key ? std::string_view(*key) : hosts[host].Label;
        // With Count 3, a remainder of 0 is shard 1 and a remainder of 2 is shard 3, so the shards
        // 1 to 3 cover each host exactly once.
        members[host] = Fnv1a64(text) % shard.Count == shard.Index - 1;
    }
    return members;
}

}  // namespace settings
