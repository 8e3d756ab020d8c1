// SPDX-License-Identifier: MIT
// The alert modes as sequences of completed turns of one host: at each
// second given, answered or not, and what the turn sends.
#include "alerts/AlertState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = TAlertAction;

struct Turn {
    int second;
    bool answered;
    TAlertAction sends;
};

struct Case {
    const char* name;
    TAlertMode mode;
    std::uint32_t repeatMs;
    std::vector<Turn> turns;
};

TEST(AlertState, SequencesOfTurns) {
    const Case cases[] = {
        {"every cycle: each silent turn, never a recovery", TAlertMode::EveryCycle, 0,
         {{0, false, A::Down}, {1, false, A::Down}, {2, true, A::None}, {3, false, A::Down}}},
        {"change: up from the start sends nothing", TAlertMode::Change, 0,
         {{0, true, A::None}, {1, true, A::None}}},
        {"change: down from the start, once, then the recovery", TAlertMode::Change, 0,
         {{0, false, A::Down}, {1, false, A::None}, {99999, false, A::None}, {99999, true, A::Recovered},
          {100000, true, A::None}}},
        {"change: a second fall is a new alert", TAlertMode::Change, 0,
         {{0, true, A::None}, {1, false, A::Down}, {2, true, A::Recovered}, {3, false, A::Down}}},
        {"repeat: not before the time, then counted from the last alert", TAlertMode::Change, 60000,
         {{0, false, A::Down}, {59, false, A::None}, {60, false, A::Down}, {100, false, A::None},
          {121, false, A::Down}, {122, true, A::Recovered}, {123, false, A::Down}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAlertState state;
        state.Configure(c.mode, c.repeatMs);
        const auto start = TAlertState::Clock::now();
        for (const Turn& turn : c.turns) {
            SCOPED_TRACE(turn.second);
            EXPECT_EQ(state.TurnEnded("gw", turn.answered, start + std::chrono::seconds(turn.second)), turn.sends);
        }
    }
}

TEST(AlertState, HostsAreJudgedApartAndConfigureForgets) {
    TAlertState state;
    state.Configure(TAlertMode::Change, 0);
    const auto now = TAlertState::Clock::now();
    EXPECT_EQ(state.TurnEnded("gw", false, now), A::Down);
    EXPECT_EQ(state.TurnEnded("web", false, now), A::Down);
    EXPECT_EQ(state.TurnEnded("web", true, now), A::Recovered);
    EXPECT_EQ(state.TurnEnded("gw", false, now), A::None);
    state.Configure(TAlertMode::Change, 0);
    EXPECT_EQ(state.TurnEnded("gw", true, now), A::None);
}

}  // namespace
