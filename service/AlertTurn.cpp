// AlertHostTurn: the end of a host's turn in the cycle, as the alert mode
// judges it. With the alert settings absent it is the plain rule: a host that
// answered none of its exchanges is reported to every recipient.
#include "service/AlertMessage.h"
#include "service/Unit1.h"

void TKorvane::AlertHostTurn() {
    const TAlertAction action = FAlertState.TurnEnded(FHostName, !FPingFailed, TAlertState::Clock::now());
    if (action == TAlertAction::None) return;
    const bool down = action == TAlertAction::Down;
    const std::string text = down ? AlertText(FHostName, ICMP->Host) : RecoveryText(FHostName, ICMP->Host);
    // Started first: the program runs while the terminal messages go out.
    FAlertCommand.Run(down ? "down" : "up", FHostName, ICMP->Host, text);
    SendAlerts(text);
}
