// SPDX-License-Identifier: MIT
// The alert modes as sequences of completed turns of one host: at each
// second given, answered or not, and what the turn sends.
#include "alerts/AlertState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = alerts::TAlertAction;

// Runs an alert state through tables of turns and checks what each turn sends. Each case
// configures a fresh state with a mode and a repeat time, then feeds it turns in order, since each
// answer depends on the ones before. A separate test covers two hosts sharing one state and the
// effect of configuring again.
struct Turn {
    int second;
    bool answered;
    alerts::TAlertAction sends;
};

struct Case {
    const char* name;
    alerts::TAlertMode mode;
    std::uint32_t repeatMs;
    std::vector<Turn> turns;
};

// In the repeat case the alert at 60 restarts the count: at 100 only 40 seconds have passed, at
// 121 it is 61, so another goes out. The fall at 123 alerts at once, 2 seconds after the last
// alert, because the recovery at 122 came between.
TEST(AlertState, SequencesOfTurns) {
    const Case cases[] = {
        {"every cycle: each silent turn, never a recovery", alerts::TAlertMode::EveryCycle, 0,
         {{0, false, A::Down}, {1, false, A::Down}, {2, true, A::None}, {3, false, A::Down}}},
        {"change: up from the start sends nothing", alerts::TAlertMode::Change, 0,
         {{0, true, A::None}, {1, true, A::None}}},
        {"change: down from the start, once, then the recovery", alerts::TAlertMode::Change, 0,
         {{0, false, A::Down}, {1, false, A::None}, {99999, false, A::None}, {99999, true, A::Recovered},
          {100000, true, A::None}}},
        {"change: a second fall is a new alert", alerts::TAlertMode::Change, 0,
         {{0, true, A::None}, {1, false, A::Down}, {2, true, A::Recovered}, {3, false, A::Down}}},
        {"repeat: not before the time, then counted from the last alert", alerts::TAlertMode::Change, 60000,
         {{0, false, A::Down}, {59, false, A::None}, {60, false, A::Down}, {100, false, A::None},
          {121, false, A::Down}, {122, true, A::Recovered}, {123, false, A::Down}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts::TAlertState state;
        state.Configure(c.mode, c.repeatMs);
        // Turn times are offsets from one start value passed in as arguments, so 100000 seconds
        // take no real waiting.
        const auto start = alerts::TAlertState::Clock::now();
        for (const Turn& turn : c.turns) {
            SCOPED_TRACE(turn.second);
            EXPECT_EQ(state.TurnEnded("gw", turn.answered, start + std::chrono::seconds(turn.second)), turn.sends);
        }
    }
}

TEST(AlertState, HostsAreJudgedApartAndConfigureForgets) {
    alerts::TAlertState state;
    state.Configure(alerts::TAlertMode::Change, 0);
    const auto now = alerts::TAlertState::Clock::now();
    EXPECT_EQ(state.TurnEnded("gw", false, now), A::Down);
    EXPECT_EQ(state.TurnEnded("web", false, now), A::Down);
    EXPECT_EQ(state.TurnEnded("web", true, now), A::Recovered);
    // The recovery of web leaves gw down and already reported, so nothing is sent.
    EXPECT_EQ(state.TurnEnded("gw", false, now), A::None);
    state.Configure(alerts::TAlertMode::Change, 0);
    // Without the second Configure this answer would be a recovery; with the earlier fall
    // forgotten, it is a first turn that is up.
    EXPECT_EQ(state.TurnEnded("gw", true, now), A::None);
}

}  // namespace
