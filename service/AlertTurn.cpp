// AlertHostTurn: the end of a host's turn in the cycle, as the alert mode
// judges it. With the alert settings absent it is the plain rule: a host that
// answered none of its exchanges is reported to every recipient.
#include "icmp/IdIPv6Address.h"
#include "service/AlertMessage.h"
#include "service/Unit1.h"

#include <string>
#include <vector>

namespace {

void AlertTurn(TKorvane& service, const std::string& label, const std::string& host, bool answered) {
    const TAlertAction action = service.FAlertState.TurnEnded(label, answered, TAlertState::Clock::now());
    if (action == TAlertAction::None) return;
    const bool down = action == TAlertAction::Down;
    const std::string shown = HostDisplayText(host);
    const std::string text = down ? AlertText(label, shown) : RecoveryText(label, shown);
    // Started first: the program runs while the terminal messages go out.
    service.FAlertCommand.Run(down ? "down" : "up", label, shown, text);
    service.SendAlerts(text);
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
            AlertTurn(service, dependencies.Label(decision.Host), dependencies.Address(decision.Host),
                      decision.Answered);
        }
    }
}

}  // namespace

void TKorvane::AlertHostTurn() {
    const auto host = FDependencies.Enabled() ? FDependencies.TurnHost(FHostName) : std::nullopt;
    if (!host) {
        AlertTurn(*this, FHostName, ICMP->Host, !FPingFailed);
        return;
    }
    CarryOut(*this, FDependencies.TurnEnded(*host, !FPingFailed));
}

void TKorvane::AlertHeldTurns() {
    if (!FDependencies.Enabled()) return;
    CarryOut(*this, FDependencies.CycleEnded());
}
