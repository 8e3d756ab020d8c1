// SPDX-License-Identifier: MIT
#pragma once
// The end of a host's turn as the alerts judge it, on plain values: what the
// service then sends and logs. The service keeps the streaks and the
// maintenance windows and hands their outcome in.
#include "alerts/AlertState.h"
#include "quality/VerdictStreaks.h"

#include <optional>
#include <string>

namespace alerts {

enum class TQualityAlert { None, Degraded, WithinThresholds };

struct TTurnAlerts {
    TAlertAction Action = TAlertAction::None;
    // False for a down alert of a host already alerted as down: a repeat,
    // which gets no state line of its own.
    bool Changed = true;
    TQualityAlert Quality = TQualityAlert::None;

    bool operator==(const TTurnAlerts&) const = default;
};

// standing: the host's standing after this turn where streaks or degraded
// limits are kept (before: its standing before the turn), none where each
// verdict counts at once. hasStatistics: whether the turn has echo
// statistics to tell in a degraded or recovered alert.
TTurnAlerts DecideTurnAlerts(TAlertState& state, const std::string& label, bool answered,
                             const std::optional<quality::TLinkStanding>& standing, const quality::TLinkStanding& before,
                             bool hasStatistics, TAlertState::Clock::time_point now);

}  // namespace alerts
