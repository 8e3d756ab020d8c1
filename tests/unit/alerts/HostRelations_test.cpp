// SPDX-License-Identifier: MIT
// The relations a reading's lists make, with and without a shard: the hosts
// pinged, the relations kept over them, and each problem reported once.
#include "alerts/HostRelations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

settings::TNameValueList RelationsList(const std::vector<std::pair<std::string, std::string>>& entries) {
    settings::TNameValueList list;
    for (const auto& [name, value] : entries) list.SetValue(name, value);
    return list;
}

TEST(HostRelations, TheWholeListOrTheShardsShare) {
    settings::TSettings read;
    read.Hosts = RelationsList({{"core", "10.0.0.1"}, {"router", "10.0.0.2"}, {"a", "10.0.0.3"}, {"b", "10.0.0.4"},
                       {"host01", "10.0.0.5"}});
    read.Parents = RelationsList({{"a", "router"}, {"B", "ROUTER, core"}, {"host01", "nobody"}});
    read.Maintenance = RelationsList({{"router", "Sun 02:00 3h"}, {"host01", "daily 00:00 1h"}});
    const struct {
        const char* name;
        std::optional<settings::TShard> shard;
        std::string hosts;
        std::string parents;
        std::size_t maintained;
    } cases[] = {
        {"no shard: every host", std::nullopt, "core router a b host01", "a<router b<router,core", 2},
        // 1/3 takes the first four (settings/Shard_test.cpp); host01 is
        // another instance's: the fleet's one file names it, so its
        // maintenance entry is no problem here (kept, matching none).
        {"shard 1/3: its share", settings::TShard{1, 3}, "core router a b", "a<router b<router,core", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read.Shard = c.shard;
        alerts::THostDependencies dependencies;
        alerts::THostMaintenance maintenance;
        std::vector<std::string> reports;
        const settings::TNameValueList hosts = alerts::ConfigureRelations(
            read, dependencies, maintenance, [&reports](std::string_view text) { reports.emplace_back(text); });
        std::string names;
        for (const auto& e : hosts) names += (names.empty() ? "" : " ") + e.name;
        EXPECT_EQ(names, c.hosts);
        ASSERT_EQ(dependencies.Count(), hosts.Count());
        std::string parents;
        for (std::size_t host = 0; host < dependencies.Count(); ++host) {
            if (dependencies.Parents(host).empty()) continue;
            parents += (parents.empty() ? "" : " ") + dependencies.Label(host) + "<";
            for (std::size_t i = 0; i < dependencies.Parents(host).size(); ++i) {
                parents += (i > 0 ? "," : "") + dependencies.Label(dependencies.Parents(host)[i]);
            }
        }
        EXPECT_EQ(parents, c.parents);
        // host01's unknown parent, once: the share does not report it again.
        ASSERT_EQ(reports.size(), 1u) << (reports.empty() ? "" : reports.back());
        EXPECT_NE(reports[0].find("nobody"), std::string::npos) << reports[0];
        EXPECT_EQ(maintenance.Entries().size(), c.maintained);
    }
}

}  // namespace
