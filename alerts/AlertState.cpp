// SPDX-License-Identifier: MIT
#include "alerts/AlertState.h"

#include "platform/SameText.h"

namespace alerts {

// Turns the ping result of each host's turn into a down alert, a recovery or nothing. Configure
// forgets all hosts, so KeepHosts has to come after it to carry states over from an earlier
// object. In EveryCycle mode TurnEnded neither reads nor stores host state.
TAlertMode AlertModeFromText(std::string_view text) {
    return SameText(text, "Change") ? TAlertMode::Change : TAlertMode::EveryCycle;
}

std::uint32_t AlertRepeatMilliseconds(std::int32_t minutes) {
    if (minutes <= 0) return 0;
    return static_cast<std::uint32_t>(minutes) * 60000u;
}

void TAlertState::Configure(TAlertMode mode, std::uint32_t repeatMilliseconds) {
    FMode = mode;
    FRepeat = std::chrono::milliseconds(repeatMilliseconds);
    FHosts.clear();
}

TAlertAction TAlertState::TurnEnded(const std::string& label, bool answered, Clock::time_point now) {
    if (FMode == TAlertMode::EveryCycle) return answered ? TAlertAction::None : TAlertAction::Down;
    HostState& host = FHosts[label];
    if (answered) {
        const bool wasDown = host.down;
        host.down = false;
        return wasDown ? TAlertAction::Recovered : TAlertAction::None;
    }
    // With FRepeat 60000, a host still down 59 seconds after its last alert stays quiet; at 60 it
    // alerts again and the wait restarts. Zero means one alert per outage.
    if (host.down && (FRepeat.count() == 0 || now - host.lastAlert < FRepeat)) return TAlertAction::None;
    host.down = true;
    host.lastAlert = now;
    return TAlertAction::Down;
}

void TAlertState::KeepHosts(const TAlertState& before, const std::vector<std::pair<std::string, std::string>>& kept) {
    for (const auto& [then, now] : kept) {
        if (const auto found = before.FHosts.find(then); found != before.FHosts.end()) FHosts[now] = found->second;
    }
}

}  // namespace alerts
