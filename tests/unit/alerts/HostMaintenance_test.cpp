// SPDX-License-Identifier: MIT
// [Maintenance] over the hosts: whose windows cover whom (own, *, parents),
// until when, and the entries that are reported and ignored.
#include "alerts/HostMaintenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

settings::TNameValueList List(std::initializer_list<std::pair<const char*, const char*>> entries) {
    settings::TNameValueList list;
    for (const auto& [name, value] : entries) list.SetValue(name, value);
    return list;
}

std::int64_t Utc(std::int64_t) { return 0; }

// 2026-12-20, a Sunday, at hh:mm UTC.
std::int64_t Sunday(int hour, int minute) { return alerts::LocalMoment(2026, 12, 20, hour * 60 + minute, Utc); }

TEST(HostMaintenance, OwnWindowsEveryHostAndParents) {
    const settings::TNameValueList hosts = List({{"uplink", "192.0.2.1"}, {"backup", "192.0.2.2"},
                                                 {"web", "192.0.2.10"}, {"db", "192.0.2.11"},
                                                 {"app", "192.0.2.12"}, {"lone", "192.0.2.13"}});
    std::vector<std::string> reported;
    alerts::THostDependencies dependencies;
    dependencies.Configure(List({{"web", "uplink"}, {"db", "uplink, backup"}, {"app", "web"}}), hosts,
                           [&](std::string_view text) { reported.emplace_back(text); });
    alerts::THostMaintenance maintenance;
    maintenance.Configure(List({{"UPLINK", "Sun 02:00 3h"}, {"backup", "Sun 03:00 30m"}, {"lone", "Sun 25:00 1h"},
                                {"ghost", "daily 00:00 1h"}, {"*", "2026-12-20 04:30 1h"}}),
                          dependencies, [&](std::string_view text) { reported.emplace_back(text); });
    EXPECT_EQ(reported, (std::vector<std::string>{
                            "Maintenance lone=Sun 25:00 1h: \"Sun 25:00 1h\" is not a maintenance window: the time "
                            "must be hh:mm from 00:00 to 23:59; the entry is ignored.",
                            "Maintenance ghost=daily 00:00 1h: ghost names no host; the entry is ignored."}));
    ASSERT_TRUE(maintenance.Enabled());
    ASSERT_EQ(maintenance.Entries().size(), 3u);

    const struct {
        std::int64_t now;
        std::vector<std::int64_t> ends;  // per host; 0: not in maintenance
    } cases[] = {
        {Sunday(1, 59), {0, 0, 0, 0, 0, 0}},
        // The uplink's window covers web and app behind it, not db: its
        // second link is not worked on.
        {Sunday(2, 0), {Sunday(5, 0), 0, Sunday(5, 0), 0, Sunday(5, 0), 0}},
        // Both links of db: until the first of their windows ends.
        {Sunday(3, 10), {Sunday(5, 0), Sunday(3, 30), Sunday(5, 0), Sunday(3, 30), Sunday(5, 0), 0}},
        // * and the uplink's own window overlap: the later end counts.
        {Sunday(4, 45), {Sunday(5, 30), Sunday(5, 30), Sunday(5, 30), Sunday(5, 30), Sunday(5, 30), Sunday(5, 30)}},
        {Sunday(5, 30), {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        maintenance.BeginCycle(c.now, Utc);
        std::vector<std::int64_t> ends;
        for (std::size_t host = 0; host < hosts.Count(); ++host) ends.push_back(maintenance.End(host).value_or(0));
        EXPECT_EQ(ends, c.ends) << c.now;
    }
}

TEST(HostMaintenance, NoSectionNoMaintenance) {
    const settings::TNameValueList hosts = List({{"a", "127.0.0.1"}});
    alerts::THostDependencies dependencies;
    dependencies.Configure({}, hosts, [](std::string_view) {});
    alerts::THostMaintenance maintenance;
    maintenance.Configure({}, dependencies, [](std::string_view) { FAIL(); });
    maintenance.BeginCycle(Sunday(3, 0), Utc);
    EXPECT_FALSE(maintenance.Enabled());
    EXPECT_FALSE(maintenance.End(0));
}

}  // namespace
