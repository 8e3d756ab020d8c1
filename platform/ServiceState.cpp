// SPDX-License-Identifier: MIT
#include "platform/ServiceManager.h"

namespace platform {

// Maps a service state to its SERVICE_ name and builds from it one newline-terminated status line,
// with the numeric fields in decimal.
std::string_view StateName(TServiceState state) {
    switch (state) {
        case TServiceState::Stopped: return "SERVICE_STOPPED";
        case TServiceState::StartPending: return "SERVICE_START_PENDING";
        case TServiceState::StopPending: return "SERVICE_STOP_PENDING";
        case TServiceState::Running: return "SERVICE_RUNNING";
        case TServiceState::ContinuePending: return "SERVICE_CONTINUE_PENDING";
        case TServiceState::PausePending: return "SERVICE_PAUSE_PENDING";
        case TServiceState::Paused: return "SERVICE_PAUSED";
    }
    // Reached when the value equals none of the enumerators above, such as a number cast to the
    // enum; the caller still gets printable text.
    return "SERVICE_UNKNOWN";
}

std::string ConsoleStatusLine(std::string_view serviceName, const TServiceStatus& status) {
    // The views are copied into strings, so the result does not depend on serviceName's buffer.
    return std::string(serviceName) + ": " + std::string(StateName(status.CurrentState)) + " (controls accepted " +
           std::to_string(status.ControlsAccepted) + ", check point " + std::to_string(status.CheckPoint) +
           ", wait hint " + std::to_string(status.WaitHint) + " ms)\n";
}

}  // namespace platform
