// SPDX-License-Identifier: MIT
// The per-turn decision on plain values: a host's turns in the change mode,
// each with its standing after streaks and limits, and what the turn sends.
#include "alerts/TurnAlerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using A = alerts::TAlertAction;
using Q = alerts::TQualityAlert;

// One turn of a case: the first four fields are handed to DecideTurnAlerts, the last is what it
// must return, in the order Action, Changed, Quality. The turns of a case build on each other, so
// their order matters.
struct DecidedTurn {
    bool answered;
    std::optional<quality::TLinkStanding> standing;  // none: each verdict counts at once
    // The standing before this turn. Where standing is given, the alert follows from the
    // difference of the two: Degraded after Up sends Q::Degraded, Degraded after Degraded sends
    // nothing.
    quality::TLinkStanding before;
    bool hasStatistics;
    alerts::TTurnAlerts sends;
};

// The first flag is down, the second degraded; with neither set the host is up.
constexpr quality::TLinkStanding Up{false, false}, Down{true, false}, Degraded{false, true};

TEST(TurnAlerts, SequencesOfTurns) {
    struct Case {
        const char* name;
        alerts::TAlertMode mode;
        std::uint32_t repeatMs;
        std::vector<DecidedTurn> turns;
    };
    const Case cases[] = {
        {"no streaks: silence alerts, the answer recovers", alerts::TAlertMode::Change, 0,
         {{false, std::nullopt, Up, true, {A::Down, true, Q::None}},
          {false, std::nullopt, Up, true, {A::None, true, Q::None}},
          {true, std::nullopt, Up, true, {A::Recovered, true, Q::None}}}},
        {"every cycle: each silent turn alerts", alerts::TAlertMode::EveryCycle, 0,
         {{false, std::nullopt, Up, true, {A::Down, true, Q::None}},
          {false, std::nullopt, Up, true, {A::Down, true, Q::None}}}},
        {"UpAfter: an answer while still down sends nothing", alerts::TAlertMode::Change, 0,
         {{false, Down, Up, true, {A::Down, true, Q::None}},
          {true, Down, Down, true, {A::None, true, Q::None}},
          {true, Up, Down, true, {A::Recovered, true, Q::None}}}},
        {"DownAfter: silence before the count is reached sends nothing", alerts::TAlertMode::Change, 0,
         {{false, Up, Up, true, {A::None, true, Q::None}}, {false, Down, Up, true, {A::Down, true, Q::None}}}},
        {"degraded and back within the limits", alerts::TAlertMode::Change, 0,
         {{true, Degraded, Up, true, {A::None, true, Q::Degraded}},
          {true, Degraded, Degraded, true, {A::None, true, Q::None}},
          {true, Up, Degraded, true, {A::None, true, Q::WithinThresholds}}}},
        {"repeat: the repeated down alert is no change", alerts::TAlertMode::Change, 60000,
         {{false, std::nullopt, Up, true, {A::Down, true, Q::None}},
          {false, std::nullopt, Up, true, {A::Down, false, Q::None}}}},
        {"degraded without statistics tells nothing", alerts::TAlertMode::Change, 0,
         {{true, Degraded, Up, false, {A::None, true, Q::None}}}},
        {"silent after degraded: the silence alone", alerts::TAlertMode::Change, 0,
         {{true, Degraded, Up, true, {A::None, true, Q::Degraded}},
          {false, Down, Degraded, true, {A::Down, true, Q::None}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case but kept over its turns. Rows without a standing always pass Up as
        // before, so only this state can tell the second silent turn from the first.
        alerts::TAlertState state;
        state.Configure(c.mode, c.repeatMs);
        const auto start = alerts::TAlertState::Clock::now();
        int index = 0;
        for (const DecidedTurn& turn : c.turns) {
            // Traced before index++ below, so a failure names the turn's own index, counted from
            // 0.
            SCOPED_TRACE(index);
            // A turn a minute.
            const auto now = start + std::chrono::minutes(index++);
            const alerts::TTurnAlerts got =
                alerts::DecideTurnAlerts(state, "gw", turn.answered, turn.standing, turn.before, turn.hasStatistics,
                                         now);
            EXPECT_EQ(got.Action, turn.sends.Action);
            // False only in the repeat case: the second turn comes 60000 ms after the first, just
            // when repeatMs lets the down alert go out again without any change of standing.
            EXPECT_EQ(got.Changed, turn.sends.Changed);
            EXPECT_EQ(got.Quality, turn.sends.Quality);
        }
    }
}

}  // namespace
