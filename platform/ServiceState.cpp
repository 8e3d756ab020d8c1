#include "platform/ServiceManager.h"

namespace platform {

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
    return "SERVICE_UNKNOWN";
}

}  // namespace platform
