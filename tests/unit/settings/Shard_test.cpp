// SPDX-License-Identifier: MIT
// Shard=i/N: the value's forms, the hash, and which hosts a shard takes from
// small lists with [Parents].
#include "alerts/HostDependencies.h"
#include "settings/Shard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Checks how a Shard=i/N value is read and which hosts each shard takes. A host's remainder r of
// its key's hash by N puts it in shard r + 1, and hosts tied by parent relations stay together.
// The helpers build name/value lists and turn the split into one line of text, so a table row can
// state the whole outcome. Relations pass through THostDependencies::Configure before the shards
// are asked for, because ShardMembers and ShardLists work from what it kept.
settings::TNameValueList List(const std::vector<std::pair<std::string, std::string>>& entries) {
    settings::TNameValueList list;
    for (const auto& [name, value] : entries) list.SetValue(name, value);
    return list;
}

// The labels of the hosts each shard 1..N takes, as "label label|label|...".
std::string Split(const std::vector<std::string>& hosts, const std::vector<std::pair<std::string, std::string>>& parents,
                  std::uint32_t count) {
    settings::TNameValueList hostList;
    // Addresses only need to differ here; the labels and relations decide the split.
    for (std::size_t i = 0; i < hosts.size(); ++i) hostList.SetValue(hosts[i], "192.0.2." + std::to_string(i + 1));
    alerts::THostDependencies dependencies;
    dependencies.Configure(List(parents), hostList, [](std::string_view) {});
    std::string text;
    for (std::uint32_t index = 1; index <= count; ++index) {
        // Tested on the index, not on whether text is empty, so empty leading shards stay visible:
        // "||Host01 x" means shards 1 and 2 took nothing.
        if (index != 1) text += "|";
        const std::vector<bool> members = settings::ShardMembers(dependencies, {index, count});
        std::string shard;
        // Positions in members are host positions in the dependencies, which is why Label(host)
        // gives the matching name.
        for (std::size_t host = 0; host < members.size(); ++host) {
            if (members[host]) shard += (shard.empty() ? "" : " ") + dependencies.Label(host);
        }
        text += shard;
    }
    return text;
}

TEST(Shard, ValuesThatAreShards) {
    // Blanks around either number are accepted, and leading zeros are read as decimal, so "01/03"
    // is 1 of 3.
    const std::pair<const char*, std::pair<std::uint32_t, std::uint32_t>> cases[] = {
        {"1/1", {1, 1}}, {"1/3", {1, 3}}, {"3/3", {3, 3}}, {"2/10", {2, 10}}, {" 2 / 3 ", {2, 3}}, {"01/03", {1, 3}},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<settings::TShard> shard = settings::ShardFromText(text);
        // Fatal on purpose: the lines below dereference the optional.
        ASSERT_TRUE(shard.has_value()) << text;
        EXPECT_EQ(shard->Index, expected.first) << text;
        EXPECT_EQ(shard->Count, expected.second) << text;
    }
    EXPECT_EQ(settings::ShardText({2, 3}), "2/3");
}

TEST(Shard, ValuesThatAreNot) {
    // Blanks inside a number, signs, fractions and hexadecimal are all refused. 99999999999 does
    // not fit the 32-bit count, whose largest value is 4294967295.
    for (const char* text : {"0/3", "4/3", "1/0", "0/0", "text", "3", "/3", "1/", "1/3/3", "-1/3", "+1/3", "1.0/3",
                             "0x1/3", "1/99999999999", "one/three", "1 1/3", ""}) {
        EXPECT_FALSE(settings::ShardFromText(text).has_value()) << text;
    }
    EXPECT_EQ(settings::NotAShardText("4/3", "/etc/korvane/Korvane.ini"),
              "Shard=4/3 is not a shard (i/N: N at least 1, i from 1 to N): /etc/korvane/Korvane.ini");
    EXPECT_EQ(settings::ShardProblemText("4/3"), "[Default] Shard=4/3: not i/N with 1 <= i <= N");
}

TEST(Shard, Fnv1a64OfTheLabelInLowerCase) {
    // The published test vectors of FNV-1a 64, then labels.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"", 0xcbf29ce484222325ull},     {"a", 0xaf63dc4c8601ec8cull},      {"foobar", 0x85944171f73967e8ull},
        {"core", 0x0bf2fb911980759eull}, {"router", 0xa0dba500590b7544ull}, {"host01", 0x675df374566c8454ull},
    };
    for (const auto& [text, hash] : cases) EXPECT_EQ(settings::Fnv1a64(text), hash) << text;
    // Lowering the case first gives "CoRe-01" and "core-01" the same key.
    EXPECT_EQ(settings::ShardKey("CoRe-01"), "core-01");
    // Bytes above 127 are the code page's letters and stay as they are.
    EXPECT_EQ(settings::ShardKey("\xC4Z"), "\xC4z");
}

TEST(Shard, WhichHostsEachShardTakes) {
    // FNV-1a 64 mod 3: core 0, router 1, uplink 1, host01 2.
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::vector<std::pair<std::string, std::string>> parents;
        std::string split;  // shard 1|shard 2|shard 3
    };
    // In the two-tops row m ties router (remainder 1) to core (remainder 0), and core's key
    // decides although router is listed first, so all three land in shard 1. In the ignored row
    // the unknown name nobody drops the whole line, router included, so host01 keeps its own shard
    // 3. In the loop row host01 stays under router, and both go to shard 2.
    const Case cases[] = {
        {"each host by its own label", {"core", "router", "host01", "uplink"}, {}, "core|router uplink|host01"},
        {"case does not matter", {"CORE", "Router", "HOST01"}, {}, "CORE|Router|HOST01"},
        {"a chain goes with its top",
         {"host01", "x", "y", "core"}, {{"x", "host01"}, {"y", "x"}}, "core||host01 x y"},
        {"a relation in another case than the list",
         {"Host01", "x"}, {{"X", "HOST01"}}, "||Host01 x"},
        {"two tops: all tied hosts go with the lowest top's key",
         {"router", "m", "core", "host01"}, {{"m", "router,core"}}, "router m core||host01"},
        {"tied through a shared child, not only a shared top",
         {"router", "a", "host01", "b"}, {{"a", "router"}, {"b", "host01,router"}}, "||router a host01 b"},
        {"an ignored relation ties nothing",
         {"router", "host01"}, {{"host01", "nobody,router"}}, "|router|host01"},
        {"a loop: the later line is ignored",
         {"router", "host01"}, {{"host01", "router"}, {"router", "host01"}}, "|router host01|"},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.hosts, c.parents, 3), c.split) << c.name;
}

TEST(Shard, EveryHostInExactlyOneShardOfEveryCount) {
    settings::TNameValueList hosts;
    settings::TNameValueList parents;
    for (int i = 0; i < 60; ++i) {
        const std::string label = "host" + std::to_string(i);
        hosts.SetValue(label, "192.0.2." + std::to_string(i + 1));
        // Every fifth host is an uplink of the four after it.
        if (i % 5 != 0) parents.SetValue(label, "HOST" + std::to_string(i - i % 5));
    }
    alerts::THostDependencies dependencies;
    dependencies.Configure(parents, hosts, [](std::string_view) {});
    for (std::uint32_t count = 1; count <= 7; ++count) {
        // 0 means not taken yet, which cannot clash with a shard because indexes start at 1.
        std::vector<int> shardOf(hosts.Count(), 0);
        for (std::uint32_t index = 1; index <= count; ++index) {
            const std::vector<bool> members = settings::ShardMembers(dependencies, {index, count});
            for (std::size_t host = 0; host < members.size(); ++host) {
                if (!members[host]) continue;
                // Fails when a second shard claims the same host; the check after the index loop
                // catches hosts that none claimed.
                EXPECT_EQ(shardOf[host], 0) << host << " of " << count;
                shardOf[host] = static_cast<int>(index);
            }
        }
        for (std::size_t host = 0; host < hosts.Count(); ++host) {
            EXPECT_NE(shardOf[host], 0) << host << " of " << count;
            // Hosts were added in number order, so host - host % 5 is the position of the uplink,
            // and the group must share its shard.
            EXPECT_EQ(shardOf[host], shardOf[host - host % 5]) << host << " of " << count;
        }
    }
}

TEST(Shard, ListsKeepOrderAndOnlyTheKeptRelations) {
    const settings::TNameValueList hosts = List({{"core", "10.0.0.1"}, {"router", "10.0.0.2"}, {"a", "10.0.0.3"},
                                       {"b", "10.0.0.4"}, {"host01", "10.0.0.5"}});
    alerts::THostDependencies dependencies;
    std::vector<std::string> reports;
    // b ties router and core together and a hangs under router, so these four follow core into
    // shard 1. The line for host01 names an unknown parent and is the one report expected.
    dependencies.Configure(List({{"a", "router"}, {"B", "ROUTER, core"}, {"host01", "nobody"}}), hosts,
                           [&reports](std::string_view text) { reports.emplace_back(text); });
    ASSERT_EQ(reports.size(), 1u);
    const settings::TShardLists lists = settings::ShardLists(dependencies, {1, 3});
    std::string text;
    for (const auto& e : lists.Hosts) text += e.name + "=" + e.value + " ";
    for (const auto& e : lists.Parents) text += e.name + "<" + e.value + " ";
    // Relations come out in the host list's spelling and without blanks: "B" with "ROUTER, core"
    // becomes b<router,core.
    EXPECT_EQ(text, "core=10.0.0.1 router=10.0.0.2 a=10.0.0.3 b=10.0.0.4 a<router b<router,core ");
    // Shard 3 holds host01, whose only relation was ignored, so no parents remain.
    EXPECT_EQ(settings::ShardLists(dependencies, {3, 3}).Parents.Count(), 0u);
}

}  // namespace
