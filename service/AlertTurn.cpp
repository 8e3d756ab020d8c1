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

namespace {

void Send(TKorvane& service, std::string_view state, const std::string& label, const std::string& shown,
          const std::string& text, bool changed = true) {
    // State changes get a line of their own, so that the log tells what was
    // alerted even when no terminal or program took the alert; a repeat of
    // a host still down is no change. The plain mode's alert every cycle
    // keeps its lines as they always were.
    if (changed && service.FAlertState.Mode() == TAlertMode::Change) {
        service.WriteLog(state == "degraded" ? "State: " + text
                                             : "State: " + label + "(" + shown + ") " + std::string(state));
    }
    // Started first: the program runs while the terminal messages go out.
    service.FAlertCommand.Run(state, label, shown, text);
    service.SendAlerts(text);
}

// DownAfter, UpAfter and the degraded limits: what the alerts take the host
// to be, from its verdicts in a row. Without them each cycle's verdict
// counts at once, and nothing is kept.
std::optional<quality::TLinkStanding> Standing(TKorvane& service, std::size_t index, const std::string& label,
                                      bool answered, quality::TLinkStanding& before) {
    const bool degradedAlerts = service.QualityEnabled() && service.FAlertState.Mode() == TAlertMode::Change;
    if (!degradedAlerts && service.FSettings.DownAfter == 1 && service.FSettings.UpAfter == 1) return std::nullopt;
    auto at = service.FStreaks.find(label);
    if (at == service.FStreaks.end()) {
        at = service.FStreaks.emplace(label, quality::TVerdictStreaks(service.FSettings.DownAfter, service.FSettings.UpAfter)).first;
    }
    before = at->second.Standing();
    const bool degraded = degradedAlerts && answered && service.HostDegraded(index);
    return at->second.Observe(!answered ? quality::TLinkVerdict::Silent
                                        : degraded ? quality::TLinkVerdict::Degraded : quality::TLinkVerdict::Healthy);
}

void AlertTurn(TKorvane& service, std::size_t index, const std::string& label, const std::string& host,
               bool answered) {
    quality::TLinkStanding before;
    const std::optional<quality::TLinkStanding> standing = Standing(service, index, label, answered, before);
    // In maintenance the streaks go on but nothing is sent and the alert
    // state stays as the window found it: after the window, a host still
    // down or degraded alerts once, one that came back inside it is quiet.
    if (service.FMaintenance.End(index)) {
        if (standing) service.FStandingBeforeMaintenance.try_emplace(label, before);
        return;
    }
    if (const auto kept = service.FStandingBeforeMaintenance.find(label);
        kept != service.FStandingBeforeMaintenance.end()) {
        before = kept->second;
        service.FStandingBeforeMaintenance.erase(kept);
    }
    const TTurnAlerts turn =
        DecideTurnAlerts(service.FAlertState, label, answered, standing, before,
                         index < service.FHostStatistics.size(), TAlertState::Clock::now());
    const std::string shown = HostDisplayText(host);
    if (turn.Action != TAlertAction::None) {
        const bool down = turn.Action == TAlertAction::Down;
        Send(service, down ? "down" : "up", label, shown, down ? AlertText(label, shown) : RecoveryText(label, shown),
             turn.Changed);
    }
    if (turn.Quality == TQualityAlert::None) return;
    const quality::TEchoStatistics& statistics = service.FHostStatistics[index];
    if (turn.Quality == TQualityAlert::Degraded) {
        Send(service, "degraded", label, shown, quality::DegradedText(label, shown, statistics));
    } else {
        Send(service, "up", label, shown, quality::WithinThresholdsText(label, shown, statistics));
    }
}

// Decisions that [Parents] released. A cut-off host's state is left as it
// was: it neither goes down nor recovers while its parents are down.
void CarryOut(TKorvane& service, const std::vector<THostDependencies::TDecision>& decided) {
    const THostDependencies& dependencies = service.FDependencies;
    for (const THostDependencies::TDecision& decision : decided) {
        // A stop ends the cycle here: held alerts to a slow terminal must not delay it.
        if (service.FStopping) return;
        service.FMetrics.Unreachable(decision.Host, decision.CutOff);
        if (decision.CutOff) {
            service.WriteLog(dependencies.CutOffLine(decision.Host));
        } else {
            AlertTurn(service, decision.Host, dependencies.Label(decision.Host), dependencies.Address(decision.Host),
                      decision.Answered);
        }
    }
}

}  // namespace

void TKorvane::AlertHostTurn(const TPingTurn& turn) {
    const auto host = FDependencies.Enabled() ? FDependencies.TurnHost(turn.Name) : std::nullopt;
    if (!host) {
        AlertTurn(*this, turn.Host, turn.Name, ICMP->Host, !turn.Failed);
        return;
    }
    CarryOut(*this, FDependencies.TurnEnded(*host, !turn.Failed));
}

void TKorvane::AlertHeldTurns() {
    if (!FDependencies.Enabled()) return;
    CarryOut(*this, FDependencies.CycleEnded());
}
