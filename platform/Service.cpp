// SPDX-License-Identifier: MIT
#include "platform/Service.h"

#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/ExceptionText.h"
#include "platform/SameText.h"
#include "platform/SystemError.h"

#include <exception>
#include <thread>

using platform::TServiceState;

namespace {

constexpr std::uint32_t WaitHintMs = 5000;

bool IsPending(TServiceState state) {
    return state == TServiceState::StartPending || state == TServiceState::StopPending ||
           state == TServiceState::ContinuePending || state == TServiceState::PausePending;
}

std::string ControlName(std::uint32_t code) {
    switch (code) {
        case platform::ControlStop: return "stop";
        case platform::ControlPause: return "pause";
        case platform::ControlContinue: return "continue";
        case platform::ControlInterrogate: return "interrogate";
        case platform::ControlShutdown: return "shutdown";
        case platform::ControlParamChange: return "parameter change";
        default: return "custom code " + std::to_string(code);
    }
}

// Whatever a handler of the service thread throws is one event-log entry;
// without memory for it, it goes where the event log's last resort sends it.
void ReportCurrent(const TService& service, std::string_view prefix) noexcept {
    const std::string_view text = platform::CurrentExceptionText();
    try {
        std::string entry(prefix);
        entry += text;
        service.LogMessage(entry);
    } catch (...) {
        platform::ReportErrorNoThrow(service.Name(), prefix, text);
    }
}

// The file that the exception being handled concerns, where it names one: an
// administrator reading "File not found" must learn which file.
std::string_view CurrentFileName() noexcept {
    try {
        throw;
    } catch (const EInOutError& e) {
        return e.FileName;
    } catch (...) {
        return {};  // any other exception names no file
    }
}

}  // namespace

TService::TService(TComponent* owner, std::string name)
    : TComponent(owner), FName(name), FDisplayName(std::move(name)) {}

TService::~TService() = default;

TServiceState TService::Status() const {
    std::lock_guard lock(FStatusMutex);
    return FStatus;
}

void TService::Main(const std::vector<std::string>& args) {
    if (args.empty() || !SameText(args[0], FName)) return;
    FParams.assign(args.begin() + 1, args.end());
    {
        std::lock_guard lock(FStatusMutex);
        FFailure.clear();
        FServiceExitCode = 0;
    }
    if (std::uint32_t error = platform::RegisterControlHandler(FName, GetControlHandler())) {
        LogMessage(platform::SystemErrorMessage(error));
        return;
    }
    ReportStatus(TServiceState::StartPending);
    try {
        std::thread serviceThread([this] { ServiceThread(); });
        serviceThread.join();
    } catch (...) {
        // The service thread could not be started (no memory, no threads).
        FailCurrent("", platform::ServiceExitStartFailed);
    }
    ReportStatus(TServiceState::Stopped);
}

void TService::ServiceThread() {
    try {
        ReportStatus(TServiceState::StartPending);
        bool started = true;
        if (OnStart) OnStart(this, started);
        if (!started) return;
    } catch (...) {
        FailCurrent("Service failed to start: ", platform::ServiceExitStartFailed);
        return;
    }
    try {
        ReportStatus(TServiceState::Running);
        if (OnExecute) OnExecute(this);
    } catch (...) {
        FailCurrent("Service failed in execution: ", platform::ServiceExitExecuteFailed);
    }
    PumpControlRequests(false);
}

// A failure is not a success: the stop that follows carries an exit code
// and the reason, so that the service manager shows the service as failed
// (systemd: "Result: exit-code" and the reason as its status text; Windows:
// a service-specific error), and the process ends with status 1.
void TService::Fail(std::string text, std::uint32_t serviceExitCode) {
    LogMessage(text);
    std::lock_guard lock(FStatusMutex);
    FFailure = std::move(text);
    FServiceExitCode = serviceExitCode;
}

// Fail for the exception being handled, whatever its type. Without memory
// for the reason, the failure still counts; its text goes to the event log's
// last resort.
void TService::FailCurrent(std::string_view prefix, std::uint32_t serviceExitCode) noexcept {
    const std::string_view text = platform::CurrentExceptionText();
    const std::string_view file = CurrentFileName();
    try {
        std::string reason(prefix);
        reason += text;
        if (!file.empty()) reason.append(": ").append(file);
        Fail(std::move(reason), serviceExitCode);
    } catch (...) {
        platform::ReportErrorNoThrow(Name(), prefix, text);
        std::lock_guard lock(FStatusMutex);
        FServiceExitCode = serviceExitCode;
    }
}

bool TService::Failed() const {
    std::lock_guard lock(FStatusMutex);
    return FServiceExitCode != 0;
}

void TService::PumpControlRequests(bool wait) {
    for (;;) {
        std::uint32_t code;
        {
            std::unique_lock lock(FQueueMutex);
            if (wait) {
                if (FTerminated) return;
                FQueueChanged.wait(lock, [this] { return !FQueue.empty(); });
            } else if (FQueue.empty()) {
                return;
            }
            code = FQueue.front();
            FQueue.pop_front();
        }
        DoControl(code);
    }
}

bool TService::StopRequested() const { return FTerminated; }

bool TService::Suspended() const {
    std::lock_guard lock(FQueueMutex);
    return FSuspended;
}

void TService::DoControl(std::uint32_t code) {
    const TServiceState previous = Status();
    try {
        switch (code) {
            case platform::ControlStop:
            case platform::ControlShutdown:
                ReportStatus(TServiceState::StopPending);
                FTerminated = true;
                break;
            case platform::ControlPause:
                ReportStatus(TServiceState::PausePending);
                ReportStatus(TServiceState::Paused);
                SuspendSelf();
                break;
            case platform::ControlContinue:
                ReportStatus(TServiceState::ContinuePending);
                ReportStatus(TServiceState::Running);
                break;
            case platform::ControlInterrogate:
                ReportStatus(previous);
                break;
            case platform::ControlParamChange:
                if (OnParamChange) OnParamChange(this);
                break;
            default:
                break;
        }
    } catch (...) {
        ReportCurrent(*this, "Service failed on the " + ControlName(code) + " request: ");
        if (code != platform::ControlShutdown) ReportStatus(previous);
    }
}

// A paused service thread sleeps until the next control request resumes it;
// the main thread (timer, ping cycle) is not affected.
void TService::SuspendSelf() {
    std::unique_lock lock(FQueueMutex);
    FSuspended = true;
    FQueueChanged.wait(lock, [this] { return !FQueue.empty(); });
    FSuspended = false;
}

void TService::Controller(std::uint32_t code) {
    std::lock_guard lock(FQueueMutex);
    FQueue.push_back(code);
    FQueueChanged.notify_all();
}

void TService::ReportStatus(TServiceState state) {
    std::uint32_t error;
    {
        // Held across the report so that reports from the service main and
        // the service thread reach the manager in the order of their check
        // points.
        std::lock_guard lock(FStatusMutex);
        FCheckPoint = (FReported && state == FStatus && IsPending(state)) ? FCheckPoint + 1 : 0;
        FStatus = state;
        FReported = true;
        platform::TServiceStatus status;
        status.ServiceType = platform::ServiceWin32OwnProcess;
        status.CurrentState = state;
        status.ControlsAccepted = state == TServiceState::StartPending ? 0 : platform::AcceptStopPauseShutdown;
        if (state == TServiceState::Stopped && FServiceExitCode != 0) {
            status.Win32ExitCode = platform::ErrorServiceSpecificError;
            status.ServiceSpecificExitCode = FServiceExitCode;
            status.Reason = FFailure;
        }
        status.CheckPoint = FCheckPoint;
        status.WaitHint = WaitHintMs;
        error = platform::ReportServiceStatus(status);
    }
    if (error != 0) LogMessage(platform::SystemErrorMessage(error));
}

void TService::ReportReload(bool begun, std::string_view refused) {
    // The state stays what it was; the reason follows it, as after a failure.
    std::string status;
    if (!refused.empty()) status.append(platform::StateName(Status())).append(": ").append(refused);
    if (std::uint32_t error = platform::ReportServiceReload(begun, status)) LogMessage(platform::SystemErrorMessage(error));
}

void TService::LogMessage(std::string_view text) const { platform::ReportErrorEvent(FName, text); }
