// SPDX-License-Identifier: MIT
// AlertHostTurn: the end of a host's turn in the cycle, as the alert mode
// judges it. With the alert settings absent it is the plain rule: a host that
// answered none of its exchanges is reported to every recipient.
#include "icmp/IdIPv6Address.h"
#include "alerts/AlertMessage.h"
#include "alerts/TurnAlerts.h"
#include "service/Unit1.h"

#include <string>
#include <vector>

using alerts::AlertText;
using alerts::DecideTurnAlerts;
using alerts::RecoveryText;
using alerts::TAlertAction;
using alerts::TAlertMode;
using alerts::TAlertState;
using alerts::THostDependencies;
using alerts::TQualityAlert;
using alerts::TTurnAlerts;

namespace service {

void TKorvane::SendStateAlert(std::string_view state, const std::string& label, const std::string& shown,
                              const std::string& text, bool changed) {
    // State changes get a line of their own, so that the log tells what was
    // alerted even when no terminal or program took the alert; a repeat of
    // a host still down is no change. The plain mode's alert every cycle
    // keeps its lines as they always were.
    if (changed && FAlertState.Mode() == alerts::TAlertMode::Change) {
        WriteLog(state == "degraded" ? "State: " + text
                                     : "State: " + label + "(" + shown + ") " + std::string(state));
    }
    // Started first: the program runs while the terminal messages go out.
    FAlertCommand.Run(state, label, shown, text);
    SendAlerts(text);
}

// DownAfter, UpAfter and the degraded limits: what the alerts take the host
// to be, from its verdicts in a row. Without them each cycle's verdict
// counts at once, and nothing is kept.
std::optional<quality::TLinkStanding> TKorvane::AlertStanding(std::size_t index, const std::string& label,
                                                                bool answered, quality::TLinkStanding& before) {
    const bool degradedAlerts = QualityEnabled() && FAlertState.Mode() == alerts::TAlertMode::Change;
    if (!degradedAlerts && FSettings.DownAfter == 1 && FSettings.UpAfter == 1) return std::nullopt;
    auto at = FStreaks.find(label);
    if (at == FStreaks.end()) {
        at = FStreaks.emplace(label, quality::TVerdictStreaks(FSettings.DownAfter, FSettings.UpAfter)).first;
    }
    before = at->second.Standing();
    const bool degraded = degradedAlerts && answered && HostDegraded(index);
    return at->second.Observe(!answered ? quality::TLinkVerdict::Silent
                                        : degraded ? quality::TLinkVerdict::Degraded : quality::TLinkVerdict::Healthy);
}

void TKorvane::AlertTurn(std::size_t index, const std::string& label, const std::string& host, bool answered) {
    quality::TLinkStanding before;
    const std::optional<quality::TLinkStanding> standing = AlertStanding(index, label, answered, before);
    // In maintenance the streaks go on but nothing is sent and the alert
    // state stays as the window found it: after the window, a host still
    // down or degraded alerts once, one that came back inside it is quiet.
    if (FMaintenance.End(index)) {
        if (standing) FStandingBeforeMaintenance.try_emplace(label, before);
        return;
    }
    if (const auto kept = FStandingBeforeMaintenance.find(label); kept != FStandingBeforeMaintenance.end()) {
        before = kept->second;
        FStandingBeforeMaintenance.erase(kept);
    }
    const TTurnAlerts turn = DecideTurnAlerts(FAlertState, label, answered, standing, before,
                                              index < FHostStatistics.size(), alerts::TAlertState::Clock::now());
    const std::string shown = HostDisplayText(host);
    if (turn.Action != TAlertAction::None) {
        const bool down = turn.Action == TAlertAction::Down;
        SendStateAlert(down ? "down" : "up", label, shown,
                       down ? AlertText(label, shown) : RecoveryText(label, shown), turn.Changed);
    }
    if (turn.Quality == TQualityAlert::None) return;
    const quality::TEchoStatistics& statistics = FHostStatistics[index];
    if (turn.Quality == TQualityAlert::Degraded) {
        SendStateAlert("degraded", label, shown, quality::DegradedText(label, shown, statistics));
    } else {
        SendStateAlert("up", label, shown, quality::WithinThresholdsText(label, shown, statistics));
    }
}

// Decisions that [Parents] released. A cut-off host's state is left as it
// was: it neither goes down nor recovers while its parents are down.
void TKorvane::CarryOut(const std::vector<alerts::THostDependencies::TDecision>& decided) {
    const alerts::THostDependencies& dependencies = FDependencies;
    for (const alerts::THostDependencies::TDecision& decision : decided) {
        // A stop ends the cycle here: held alerts to a slow terminal must not delay it.
        if (FStopping) return;
        FMetrics.Unreachable(decision.Host, decision.CutOff);
        if (decision.CutOff) {
            WriteLog(dependencies.CutOffLine(decision.Host));
        } else {
            AlertTurn(decision.Host, dependencies.Label(decision.Host), dependencies.Address(decision.Host),
                      decision.Answered);
        }
    }
}

void TKorvane::AlertHostTurn(const TPingTurn& turn) {
    const auto host = FDependencies.Enabled() ? FDependencies.TurnHost(turn.Name) : std::nullopt;
    if (!host) {
        AlertTurn(turn.Host, turn.Name, ICMP->Host, !turn.Failed);
        return;
    }
    CarryOut(FDependencies.TurnEnded(*host, !turn.Failed));
}

void TKorvane::AlertHeldTurns() {
    if (!FDependencies.Enabled()) return;
    CarryOut(FDependencies.CycleEnded());
}

}  // namespace service
