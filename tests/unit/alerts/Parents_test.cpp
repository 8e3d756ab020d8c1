// SPDX-License-Identifier: MIT
// [Parents] through the service object's end of a turn, as the cycle calls
// it: the alerts a real terminal shows, the lines of the real log, and the
// unreachable gauge, cycle after cycle in the Change mode. The child stands
// before its parent, so its decision is held until the parent's turn.
#include "TerminalSandbox.h"
#include "platform/LocalTime.h"
#include "service/Unit1.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using service::TKorvane;
using service::TPingTurn;

namespace fs = std::filesystem;

// Runs whole cycles through a service with three hosts and compares three results after each: the
// alerts on a terminal, the new log lines and the unreachable flags. SetUp prepares the sandbox,
// the clock, the log directory and the settings, and Cycle then plays the ends of turns. Shown
// empties the terminal and NewLines moves a read position forward, so both must be read once after
// each cycle, or their output is counted for the next one. The state of the service carries over
// from cycle to cycle within a test.
class Parents : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping returns before logDir is set, and by the empty path TearDown knows that there
        // is nothing to undo.
        if (!sandbox.Ready()) GTEST_SKIP() << sandbox.Why();
        std::setlocale(LC_CTYPE, "C");
        std::setlocale(LC_TIME, "C");
        // A clock that stands still gives each log line the same stamp and the log file its fixed
        // name. NewLines relies on both.
        platform::SetLocalClockForTesting([] { return platform::TLocalDateTime{2024, 1, 31, 10, 20, 30}; });
        char pattern[] = "/tmp/korvane-parents-XXXXXX";
        // mkdtemp writes the final name into the array, so logDir is taken from it only
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        logDir = pattern;
        settings.Log.Dir = logDir.string() + "/";
        settings.MessageTo.SetValue("ops", "alice");
        // The order gives web index 0, gw 1 and lone 2. The answers and flags in the tests follow
        // it.
        for (const char* entry : {"web=10.0.0.5", "gw=10.0.0.1", "lone=10.0.0.9"}) {
            const std::string text(entry);
            settings.Hosts.SetValue(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
        }
        // Written in another case than the hosts, so the tests also need labels to match whatever
        // their case.
        settings.Parents.SetValue("WEB", "Gw");
        // The relations and the unreachable gauge, as the start takes them.
        service.ApplySettings(settings);
        service.ActivityLog().Open();
        // Takes service.Hosts(), so the settings must have been applied before.
        service.Metrics().Start((logDir / "korvane.prom").string(), service.Hosts(), [](std::string_view) {});
    }

    // Also runs after a skipped SetUp. The metrics are flushed and the log is closed while their
    // directory still exists; removing it comes last.
    void TearDown() override {
        if (logDir.empty()) return;
        service.Metrics().Flush();
        service.ActivityLog().Close();
        platform::SetLocalClockForTesting({});
        fs::remove_all(logDir);
    }

    // One cycle's ends of turns, in list order, as the cycle makes them;
    // reached hosts beyond the count are kept from their turn by an error.
    void Cycle(std::vector<bool> answered, std::size_t reached = 3) {
        // The turn object ends with each round, so a decision held for a later turn cannot rely on
        // it.
        for (std::size_t i = 0; i < reached; ++i) {
            TPingTurn turn;
            turn.Host = i;
            turn.Name = service.Hosts()[i].name;
            turn.Failed = !answered[i];
            service.ICMP->Host = service.Hosts()[i].value;
            // EndTurn is given no host, so BeginTurn has to name it first. The alerts come after
            // both and may settle an earlier host as well: the turn of gw releases what web was
            // waiting for.
            service.Metrics().BeginTurn(i);
            service.Metrics().EndTurn(answered[i]);
            service.AlertHostTurn(turn);
        }
        // A full cycle needs no such call, since the turn of gw has released web by then. With
        // reached at 1, only this call releases it.
        if (reached < answered.size()) service.AlertHeldTurns();
    }

    // The log lines written since the last call, without their stamps.
    std::vector<std::string> NewLines() {
        // Binary mode keeps the "\r\n" that the search below depends on. The whole file is read
        // again each time, and seen marks where the new part begins.
        std::ifstream in(logDir / "Korvane20240131.LOG", std::ios::binary);
        const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::string> lines;
        for (std::size_t at = seen; at < all.size();) {
            const std::size_t end = all.find("\r\n", at);
            // The stamp with its closing space is 20 characters long. It is cut off the front and
            // taken off the length, so the text ends just before the "\r\n".
            lines.push_back(all.substr(at + std::string("2024-01-31 10:20:30 ").size(),
                                       end - at - std::string("2024-01-31 10:20:30 ").size()));
            at = end + 2;
        }
        seen = all.size();
        return lines;
    }

    // The alert texts the terminal showed since the last call.
    static std::vector<std::string> Shown(alerts_test::Terminal& terminal) {
        // Matches an alert that fills a line by itself. A cut-off line has more text after the
        // first address and would not match, so it would be missing here even if it reached the
        // terminal.
        static const std::regex text(R"(\r\n(Ping [A-Za-z]+ [a-z]+\([0-9.]+\))\r\n)");
        // The alert counts as complete after 50 ms without output. The text is held in a variable
        // because the regex iterators point into it.
        const std::string received = terminal.Received(50);
        std::vector<std::string> texts;
        for (std::sregex_iterator it(received.begin(), received.end(), text), end; it != end; ++it) {
            texts.push_back((*it)[1]);
        }
        return texts;
    }

    std::vector<bool> Unreachable() const {
        std::vector<bool> flags;
        for (const metrics::THostMetrics& host : service.Metrics().State().Hosts) flags.push_back(host.Unreachable);
        return flags;
    }

    // Declared first, so the private /run is in place before the service is built and stays until
    // the service is gone.
    alerts_test::Sandbox sandbox;
    settings::TSettings settings;
    TKorvane service{nullptr};
    fs::path logDir;
    std::size_t seen = 0;
};

TEST_F(Parents, ACutOffHostNeitherGoesDownNorRecoversWhileItsParentIsDown) {
    // SetUp has already applied the settings without this mode, so they are applied again.
    settings.AlertMode = "Change";
    service.ApplySettings(settings);
    alerts_test::Terminal& alice = sandbox.Login("alice");
    const std::string cutOff = "Ping Unreachable web(10.0.0.5) behind gw(10.0.0.1).";
    using Lines = std::vector<std::string>;
    struct Step {
        const char* what;
        std::vector<bool> answered;  // web, gw, lone
        std::size_t reached;
        Lines shown;
        Lines logged;
        std::vector<bool> unreachable;
    };
    // Change mode writes a state line for each change it alerts.
    auto state = [](const char* host, const char* change) { return std::string("State: ") + host + " " + change; };
    const std::string gw = "gw(10.0.0.1)", web = "web(10.0.0.5)", lone = "lone(10.0.0.9)";
    // The steps build on each other and cannot be reordered. In the fifth, web is silent and held;
    // the answer of gw then releases it as not cut off, so "Ping Error web" comes before "Ping
    // Recovered gw". In the sixth, web is cut off but keeps its state of down, which is why it can
    // recover in the seventh.
    const Step steps[] = {
        {"all silent: the uplink and the lone host go down, web is cut off", {false, false, false}, 3,
         {"Ping Error gw(10.0.0.1)", "Ping Error lone(10.0.0.9)"},
         {cutOff, state(gw.c_str(), "down"), state(lone.c_str(), "down")}, {true, false, false}},
        {"still silent: nothing new to say, but web is cut off again", {false, false, false}, 3,
         {}, {cutOff}, {true, false, false}},
        {"the uplink and web answer: web was never down, so only the uplink recovers", {true, true, false}, 3,
         {"Ping Recovered gw(10.0.0.1)"}, {state(gw.c_str(), "up")}, {false, false, false}},
        {"the uplink falls again with web", {false, false, false}, 3,
         {"Ping Error gw(10.0.0.1)"}, {cutOff, state(gw.c_str(), "down")}, {true, false, false}},
        {"the uplink answers, web still silent: web goes down in this cycle", {false, true, false}, 3,
         {"Ping Error web(10.0.0.5)", "Ping Recovered gw(10.0.0.1)"},
         {state(web.c_str(), "down"), state(gw.c_str(), "up")}, {false, false, false}},
        {"the uplink falls again: web, already down, stays down without a word", {false, false, false}, 3,
         {"Ping Error gw(10.0.0.1)"}, {cutOff, state(gw.c_str(), "down")}, {true, false, false}},
        {"both answer: web comes back from down, the uplink too", {true, true, true}, 3,
         {"Ping Recovered web(10.0.0.5)", "Ping Recovered gw(10.0.0.1)", "Ping Recovered lone(10.0.0.9)"},
         {state(web.c_str(), "up"), state(gw.c_str(), "up"), state(lone.c_str(), "up")}, {false, false, false}},
        {"an error keeps the uplink from its turn: nothing shows it down, web alerts", {false, false, false}, 1,
         {"Ping Error web(10.0.0.5)"}, {state(web.c_str(), "down")}, {false, false, false}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Cycle(step.answered, step.reached);
        EXPECT_EQ(Shown(alice), step.shown);
        EXPECT_EQ(NewLines(), step.logged);
        EXPECT_EQ(Unreachable(), step.unreachable);
    }
}

// No mode is set here. The cycles repeat their alerts, and neither state lines nor recoveries are
// expected.
TEST_F(Parents, EveryCycleModeCutsOffEveryCycleAndAlertsOnceTheParentAnswers) {
    alerts_test::Terminal& alice = sandbox.Login("alice");
    // The second round expects the same as the first, which shows that an alert already given does
    // not silence the next.
    for (int cycle = 0; cycle < 2; ++cycle) {
        Cycle({false, false, false});
        EXPECT_EQ(Shown(alice), (std::vector<std::string>{"Ping Error gw(10.0.0.1)", "Ping Error lone(10.0.0.9)"}));
        EXPECT_EQ(NewLines(), std::vector<std::string>{"Ping Unreachable web(10.0.0.5) behind gw(10.0.0.1)."});
    }
    // The answer of gw releases web at the second turn, so its alert stands before that of lone.
    Cycle({false, true, false});
    EXPECT_EQ(Shown(alice), (std::vector<std::string>{"Ping Error web(10.0.0.5)", "Ping Error lone(10.0.0.9)"}));
    EXPECT_EQ(NewLines(), std::vector<std::string>{});
}

}  // namespace
