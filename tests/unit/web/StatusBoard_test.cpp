// SPDX-License-Identifier: MIT
// The status board: the order of the host list (problems first, labels in
// natural order) and when a host counts as flapping.
#include "web/Pages.h"
#include "web/StatusBoard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

history::TCycleRecord Cycle(const std::vector<history::TVerdict>& verdicts, double time) {
    history::TCycleRecord record;
    record.Time = time;
    for (const history::TVerdict verdict : verdicts) {
        history::THostTurn turn;
        turn.Verdict = verdict;
        turn.Time = time;
        record.Hosts.push_back(turn);
    }
    return record;
}

std::string Verdicts(std::string_view pattern) {
    std::string recent;
    for (const char c : pattern) recent += c == 'u' ? '0' : c == 's' ? '1' : c == 'd' ? '2' : '3';
    return recent;
}

}  // namespace

TEST(StatusBoard, PercentStateChangeWeighsTheNewerTurnsMore) {
    struct Case {
        std::string_view pattern;  // u up, s silent, d degraded, c cut off; oldest first
        double percent;
    };
    const Case cases[] = {
        {"", 0},
        {"u", 0},
        {"uuuuuuuuuuuuuuuuuuuuu", 0},
        {"usususususususususus" "u", 100},        // every one of the 20 transitions
        {"uuuuuuuuuuuuuuuuuuuus", 1.2 / 20 * 100},  // the newest change alone
        {"suuuuuuuuuuuuuuuuuuuu", 0.8 / 20 * 100},  // the oldest change alone
        {"uuuuuuuuuuuuuuuuuuuuucucucuc", 0},       // cut-off turns judge nothing
        {"ssssssssssssssssssssssssssssuuuuuuuuuuuuuuuuuuuuu", 0},  // only the last 21 count
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(web::TStatusBoard::PercentStateChange(Verdicts(c.pattern)), c.percent, 1e-9) << c.pattern;
    }
}

TEST(StatusBoard, AFlappingHostSortsWithTheProblemsUntilItSettles) {
    web::TStatusBoard board;
    board.Configure({"steady", "flappy"}, {"10.0.0.1", "10.0.0.2"}, false);
    double time = 1000;
    std::shared_ptr<const web::TStatusSnapshot> snapshot;
    for (int i = 0; i < 8; ++i) {
        snapshot = board.CycleEnded(Cycle({history::TVerdict::Answered, i % 2 ? history::TVerdict::Silent : history::TVerdict::Answered}, time), {});
        time += 60;
    }
    // Ends answered: still flapping, and listed before the steady host.
    snapshot = board.CycleEnded(Cycle({history::TVerdict::Answered, history::TVerdict::Answered}, time), {});
    EXPECT_TRUE(snapshot->Hosts[1].Flapping);
    EXPECT_EQ(snapshot->Flapping, 1u);
    EXPECT_EQ(snapshot->Order, (std::vector<std::size_t>{1, 0}));
    // Between the thresholds it stays flapping; below the low one it stops.
    bool stopped = false;
    for (int i = 0; i < 21 && !stopped; ++i) {
        time += 60;
        snapshot = board.CycleEnded(Cycle({history::TVerdict::Answered, history::TVerdict::Answered}, time), {});
        const web::TStatusHost& host = snapshot->Hosts[1];
        if (host.StateChange >= web::TStatusBoard::FlapLow) {
            EXPECT_TRUE(host.Flapping) << host.StateChange;
        }
        stopped = !host.Flapping;
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(snapshot->Order, (std::vector<std::size_t>{1, 0}));  // now by label: flappy, steady
}

TEST(StatusBoard, LabelsSortInNaturalOrderAfterTheProblems) {
    web::TStatusBoard board;
    const std::vector<std::string> labels{"gone-10", "gone-2", "gone-1", "gone-02x", "a", "down-9"};
    board.Configure(labels, std::vector<std::string>(labels.size(), "127.0.0.1"), false);
    std::vector<history::TVerdict> verdicts(labels.size(), history::TVerdict::Answered);
    verdicts[5] = history::TVerdict::Silent;
    const auto snapshot = board.CycleEnded(Cycle(verdicts, 1000), {});
    std::vector<std::string> order;
    for (const std::size_t i : snapshot->Order) order.push_back(snapshot->Hosts[i].Label);
    EXPECT_EQ(order, (std::vector<std::string>{"down-9", "a", "gone-1", "gone-2", "gone-02x", "gone-10"}));
}

TEST(StatusBoard, JsonTimesAreWholeSecondsCutAsTheLogCutsThem) {
    struct Case {
        double since, lastTurn;
        std::string_view expected;
    };
    const Case cases[] = {
        {1000.9, 1999.5, "\"since\":1000,\"last_turn\":1999,"},
        {1000.0, 1000.0, "\"since\":1000,\"last_turn\":1000,"},
        {0, 0, "\"since\":null,\"last_turn\":null,"},
    };
    for (const Case& c : cases) {
        web::TStatusSnapshot snapshot;
        web::TStatusHost host;
        host.Label = "gw";
        host.Since = c.since;
        host.LastTurn = c.lastTurn;
        snapshot.Hosts.push_back(host);
        snapshot.Order.push_back(0);
        const std::string json = web::HostsJson(snapshot, nullptr);
        EXPECT_NE(json.find(c.expected), std::string::npos) << json;
    }
}
