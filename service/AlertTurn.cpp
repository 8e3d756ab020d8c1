// AlertHostTurn: the end of a host's turn in the cycle, as the alert mode
// judges it. With the alert settings absent it is the plain rule: a host that
// answered none of its exchanges is reported to every recipient.
#include "icmp/IdIPv6Address.h"
#include "service/AlertMessage.h"
#include "service/Unit1.h"

void TKorvane::AlertHostTurn() {
    const TAlertAction action = FAlertState.TurnEnded(FHostName, !FPingFailed, TAlertState::Clock::now());
    if (action == TAlertAction::None) return;
    const bool down = action == TAlertAction::Down;
    const std::string host = HostDisplayText(ICMP->Host);
    const std::string text = down ? AlertText(FHostName, host) : RecoveryText(FHostName, host);
    // Started first: the program runs while the terminal messages go out.
    FAlertCommand.Run(down ? "down" : "up", FHostName, host, text);
    SendAlerts(text);
}
