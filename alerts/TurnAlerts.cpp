// SPDX-License-Identifier: MIT
#include "alerts/TurnAlerts.h"

namespace alerts {

TTurnAlerts DecideTurnAlerts(TAlertState& state, const std::string& label, bool answered,
                             const std::optional<quality::TLinkStanding>& standing, const quality::TLinkStanding& before,
                             bool hasStatistics, TAlertState::Clock::time_point now) {
    // A host that answers while UpAfter has not yet let it up sends
    // nothing: neither a recovery nor a repeat of its silence.
    const bool waitingUp = standing && standing->Down && answered;
    const bool up = standing ? !standing->Down : answered;
    const bool wasDown = state.Down(label);
    TTurnAlerts turn;
    turn.Action = waitingUp ? TAlertAction::None : state.TurnEnded(label, up, now);
    turn.Changed = !(turn.Action == TAlertAction::Down && wasDown);
    if (!standing || standing->Down || before.Degraded == standing->Degraded) return turn;
    // Only a host that answers is degraded or back within its limits; one
    // that falls silent alerts as silent alone.
    if (!hasStatistics) return turn;
    if (standing->Degraded) {
        turn.Quality = TQualityAlert::Degraded;
    } else if (!before.Down) {
        turn.Quality = TQualityAlert::WithinThresholds;
    }
    return turn;
}

}  // namespace alerts
