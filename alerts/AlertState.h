// SPDX-License-Identifier: MIT
#pragma once
// When a host's turn calls for an alert. EveryCycle: every unanswered turn,
// as the service always did. Change: the service keeps a state per host
// (unknown at the start) and alerts when a host goes down, again when it is
// still down a repeat time after its last alert, and once more, as a
// recovery, when a host that was alerted as down answers.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace alerts {

enum class TAlertMode { EveryCycle, Change };

// "Change" in any case is Change; any other text EveryCycle. The text comes
// trimmed, as every text setting.
TAlertMode AlertModeFromText(std::string_view text);

// AlertRepeat minutes as milliseconds, in the 32-bit arithmetic of the
// Interval setting; 0 (never) for a value of 0 or below.
std::uint32_t AlertRepeatMilliseconds(std::int32_t minutes);

enum class TAlertAction { None, Down, Recovered };

class TAlertState {
public:
    using Clock = std::chrono::steady_clock;

    // Forgets every host's state.
    void Configure(TAlertMode mode, std::uint32_t repeatMilliseconds);
    TAlertMode Mode() const { return FMode; }
    std::chrono::milliseconds Repeat() const { return FRepeat; }

    // After Configure, for a reload: the state of each host a reload keeps,
    // taken from before under its label then (first) and now (second).
    void KeepHosts(const TAlertState& before, const std::vector<std::pair<std::string, std::string>>& kept);

    // Whether the host labelled label was last alerted as down (Change).
    bool Down(const std::string& label) const {
        const auto found = FHosts.find(label);
        return found != FHosts.end() && found->second.down;
    }

    // A completed turn of the host labelled label: what it sends.
    TAlertAction TurnEnded(const std::string& label, bool answered, Clock::time_point now);

private:
    struct HostState {
        bool down = false;
        Clock::time_point lastAlert;
    };

    TAlertMode FMode = TAlertMode::EveryCycle;
    std::chrono::milliseconds FRepeat{0};
    std::map<std::string, HostState> FHosts;
};

}  // namespace alerts
