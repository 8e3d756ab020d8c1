// SPDX-License-Identifier: MIT
// [Parents] as small topologies: the relations kept and refused, then one
// cycle's turns in list order and the decisions each turn releases. In a
// trace, "x>" is the end of x's turn and "end>" the end of the cycle, each
// followed by what it releases: "x+" answered, "x!" silent with an alert of
// its own, "x~" silent and cut off.
#include "alerts/HostDependencies.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Feeds parent relations and a host list to a THostDependencies, plays the turns of one cycle and
// compares what each turn releases as one line of text. List makes the settings lists, and Render
// turns released decisions into the signs of the trace. Configure comes before the turns, because
// the host indexes in turns and decisions refer to the host list given there. The table test finds
// its indexes by label, while the later tests pass plain indexes in list order.
settings::TNameValueList List(const std::vector<std::pair<std::string, std::string>>& entries) {
    settings::TNameValueList list;
    for (const auto& [name, value] : entries) list.SetValue(name, value);
    return list;
}

// Each decision brings its own leading space, so a turn that releases nothing adds nothing: a held
// child gives "c>" and then the separator, "c> | ".
std::string Render(const alerts::THostDependencies& dependencies,
                   const std::vector<alerts::THostDependencies::TDecision>& decided) {
    std::string text;
    for (const alerts::THostDependencies::TDecision& d : decided) {
        // Answered is looked at first, so CutOff only tells the two silent outcomes apart.
        text += " " + dependencies.Label(d.Host) + (d.Answered ? "+" : d.CutOff ? "~" : "!");
    }
    return text;
}

struct HostTurn {
    const char* host;
    bool answered;
};

// One topology and one cycle over it. The order of hosts is the list order that decides whether a
// parent's turn comes before or after its child's.
struct DependencyCase {
    const char* name;
    std::vector<std::string> hosts;
    std::vector<std::pair<std::string, std::string>> parents;
    // The exact texts Configure must report, in order. An empty list also demands that nothing is
    // reported.
    std::vector<std::string> reports;
    // The cycle's turns; a cycle that an error ends stops before the last host.
    std::vector<HostTurn> turns;
    std::string trace;
};

TEST(HostDependencies, TopologiesThroughOneCycle) {
    // What releases a child is the end of its parent's turn, not the parent's own decision. In the
    // loop case a=b and b=c are kept and c=a is refused, so c has no parent. Turn a is silent and
    // waits for b. Turn b is silent, which settles a as "a~" although b itself still waits for c.
    // Turn c then releases "b~" and its own "c!".
    const DependencyCase cases[] = {
        {"chain, all silent: only the top alerts",
         {"up", "a", "b"}, {{"a", "up"}, {"b", "a"}}, {},
         {{"up", false}, {"a", false}, {"b", false}},
         "up> up! | a> a~ | b> b~ | end>"},
        {"chain, the top answers: the next one down alerts",
         {"up", "a", "b"}, {{"a", "up"}, {"b", "a"}}, {},
         {{"up", true}, {"a", false}, {"b", false}},
         "up> up+ | a> a! | b> b~ | end>"},
        {"two parents: cut off only when both are silent",
         {"p1", "p2", "c", "d"}, {{"c", "p1, P2"}, {"d", "p1,p2"}}, {},
         {{"p1", false}, {"p2", true}, {"c", false}, {"d", false}},
         "p1> p1! | p2> p2+ | c> c! | d> d! | end>"},
        {"two parents, both silent",
         {"p1", "p2", "c"}, {{"c", "p1,p2"}}, {},
         {{"p1", false}, {"p2", false}, {"c", false}},
         "p1> p1! | p2> p2! | c> c~ | end>"},
        {"parent after child: the child's decision waits, hosts between do not",
         {"c", "x", "p", "y"}, {{"C", "P"}}, {},
         {{"c", false}, {"x", false}, {"p", false}, {"y", false}},
         "c> | x> x! | p> c~ p! | y> y! | end>"},
        {"parent after child answers: the child alerts at the parent's turn",
         {"c", "p"}, {{"c", "p"}}, {},
         {{"c", false}, {"p", true}},
         "c> | p> c! p+ | end>"},
        {"an answering child is never cut off",
         {"c", "p"}, {{"c", "p"}}, {},
         {{"c", true}, {"p", false}},
         "c> | p> c+ p! | end>"},
        {"an error before the parent's turn: the held child alerts at the end",
         {"c", "x", "p"}, {{"c", "p"}}, {},
         {{"c", false}, {"x", false}},
         "c> | x> x! | end> c!"},
        {"loop: the earlier line wins, the later one is reported",
         {"a", "b", "c"}, {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"self", "self"}},
         {"Parents c=a: c would be its own ancestor; the relation is ignored.",
          "Parents self=self: self names no host; the relation is ignored."},
         {{"a", false}, {"b", false}, {"c", false}},
         "a> | b> a~ | c> b~ c! | end>"},
        {"a host that names itself",
         {"a", "b"}, {{"a", "a"}, {"b", "a"}},
         {"Parents a=a: a would be its own ancestor; the relation is ignored."},
         {{"a", false}, {"b", false}},
         "a> a! | b> b~ | end>"},
        {"unknown labels and malformed lists: each relation ignored whole",
         {"up", "a", "b", "c"}, {{"a", "up,gx"}, {"gx", "up"}, {"b", "up,,up"}, {"c", " , "}},
         {"Parents a=up,gx: gx names no host; the relation is ignored.",
          "Parents gx=up: gx names no host; the relation is ignored.",
          "Parents b=up,,up: an empty label in the list of parents; the relation is ignored.",
          "Parents c= , : an empty label in the list of parents; the relation is ignored."},
         {{"up", false}, {"a", false}, {"b", false}, {"c", false}},
         "up> up! | a> a! | b> b! | c> c! | end>"},
    };
    for (const DependencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings::TNameValueList hosts;
        for (const std::string& host : c.hosts) hosts.SetValue(host, "10.0.0." + std::to_string(hosts.Count() + 1));
        std::vector<std::string> reports;
        alerts::THostDependencies dependencies;
        // Each report is copied into a string of its own, so the later comparison does not depend
        // on how long the view stays valid.
        dependencies.Configure(List(c.parents), hosts, [&](std::string_view text) { reports.emplace_back(text); });
        EXPECT_EQ(reports, c.reports);

        std::string trace;
        for (const HostTurn& turn : c.turns) {
            const auto host = dependencies.TurnHost(turn.host);
            // The index is dereferenced below, so an unknown label ends the whole test here, the
            // remaining cases included.
            ASSERT_TRUE(host.has_value());
            // TurnEnded changes the state and is called once per turn. Its result is rendered at
            // once, which ties each decision to the turn that released it.
            trace += std::string(turn.host) + ">" + Render(dependencies, dependencies.TurnEnded(*host, turn.answered)) +
                     " | ";
        }
        // Decisions still held come out here, such as "end> c!" when the cycle stopped before the
        // turn of p. In a full cycle this part stays empty.
        trace += "end>" + Render(dependencies, dependencies.CycleEnded());
        EXPECT_EQ(trace, c.trace);
    }
}

// Both calls share one counter that is not reset. The final 1 therefore shows that the empty list
// reported nothing and that the unknown parent b was reported once.
TEST(HostDependencies, NothingKeptNothingEnabled) {
    settings::TNameValueList hosts = List({{"a", "10.0.0.1"}});
    alerts::THostDependencies dependencies;
    int reports = 0;
    dependencies.Configure(List({}), hosts, [&](std::string_view) { ++reports; });
    EXPECT_FALSE(dependencies.Enabled());
    // The same object is configured a second time, now with a relation that is refused: a refused
    // relation must not enable anything.
    dependencies.Configure(List({{"a", "b"}}), hosts, [&](std::string_view) { ++reports; });
    EXPECT_FALSE(dependencies.Enabled());
    EXPECT_EQ(reports, 1);
}

// A cycle whose end was never told (its last turn raised and the end went
// unsaid): the next cycle's first turn releases the old cycle's held
// decisions first, as not cut off, and judges its own turns afresh.
TEST(HostDependencies, ANewCycleBeginsWithTheFirstHostAgain) {
    // The list order makes c index 0 and p index 1, the numbers passed to TurnEnded below.
    settings::TNameValueList hosts = List({{"c", "10.0.0.1"}, {"p", "10.0.0.2"}});
    alerts::THostDependencies dependencies;
    dependencies.Configure(List({{"c", "p"}}), hosts, [](std::string_view) {});
    EXPECT_EQ(Render(dependencies, dependencies.TurnEnded(0, false)), "");
    // Index 0 again marks the new cycle. The "c!" is the decision of the old cycle, while the
    // silent turn just told is held in its place.
    EXPECT_EQ(Render(dependencies, dependencies.TurnEnded(0, false)), " c!");
    // Only the second c is left to release, and the silence of p in the same cycle cuts it off.
    EXPECT_EQ(Render(dependencies, dependencies.TurnEnded(1, false)), " c~ p!");
}

TEST(HostDependencies, TheCutOffLineNamesEveryParent) {
    // IPv6 addresses as the failure lines show them (RFC 5952).
    settings::TNameValueList hosts = List({{"gw1", "10.0.0.1"}, {"gw2", "2001:DB8:0:0::2"}, {"db", "db.example"}});
    alerts::THostDependencies dependencies;
    dependencies.Configure(List({{"db", "gw2,gw1"}, {"gw2", "gw1"}}), hosts, [](std::string_view) {});
    // The parents stand in the order of the relation, gw2 before gw1, not in host order. The IPv6
    // address is shown shortened and in lower case, while the name db.example stays as it was
    // given.
    EXPECT_EQ(dependencies.CutOffLine(2), "Ping Unreachable db(db.example) behind gw2(2001:db8::2), gw1(10.0.0.1).");
    EXPECT_EQ(dependencies.CutOffLine(1), "Ping Unreachable gw2(2001:db8::2) behind gw1(10.0.0.1).");
}

}  // namespace
