// SPDX-License-Identifier: MIT
#pragma once
// The service framework's service class: name, state and status reports,
// the service thread with its queue of control requests, pause by
// suspension, and the event-log writer. This part is portable; the
// connection to the service manager and the event log are backend
// operations (ServiceManager.h, EventLog.h).
#include "platform/Component.h"
#include "platform/ServiceManager.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TService : public TComponent {
public:
    TService(TComponent* owner, std::string name);
    ~TService() override;

    // The control handler registered with the service manager.
    virtual TServiceController GetControlHandler() const = 0;

    const std::string& Name() const { return FName; }
    const std::string& DisplayName() const { return FDisplayName; }
    platform::TServiceState Status() const;
    // The start arguments after the service name; kept, not used.
    const std::vector<std::string>& Params() const { return FParams; }

    // Handlers, bound by the derived service.
    std::function<void(TService* sender, bool& started)> OnStart;
    std::function<void(TService* sender)> OnExecute;
    // Before the service is registered; an exception refuses the
    // registration with its message.
    std::function<void(TService* sender)> BeforeInstall;
    // The parameter-change request, on the service thread; without a
    // handler the request does nothing.
    std::function<void(TService* sender)> OnParamChange;

    // The service main, on the thread the service manager provides: registers
    // the control handler, runs the service thread and waits for it.
    void Main(const std::vector<std::string>& args);

    // Service thread: handles pending control requests; with wait true it
    // blocks for each next request and returns once StopRequested() is true.
    void PumpControlRequests(bool wait);
    bool StopRequested() const;
    // The service thread is suspended by a pause.
    bool Suspended() const;

    // Any thread: hands a control code to the service thread and resumes it
    // when it is paused.
    void Controller(std::uint32_t code);

    // One status report; a further report of the same pending state counts
    // the check point up.
    void ReportStatus(platform::TServiceState state);

    // The settings are being read again (begun) or have been (ended); a
    // reload that kept the running settings ends with what it refused.
    void ReportReload(bool begun, std::string_view refused = {});

    // Error entry in the event log under the service name.
    virtual void LogMessage(std::string_view text) const;

    // The run ended by a failed start or execution: its stop was reported
    // with ErrorServiceSpecificError and the process ends with status 1.
    bool Failed() const;

private:
    void ServiceThread();
    // The event-log entry of a failure, and the exit codes of the stop.
    void Fail(std::string text, std::uint32_t serviceExitCode);
    void FailCurrent(std::string_view prefix, std::uint32_t serviceExitCode) noexcept;
    void DoControl(std::uint32_t code);
    void SuspendSelf();

    std::string FName;
    std::string FDisplayName;
    std::vector<std::string> FParams;

    mutable std::mutex FStatusMutex;
    platform::TServiceState FStatus = platform::TServiceState::Stopped;
    bool FReported = false;
    std::uint32_t FCheckPoint = 0;
    // Why the run failed (the event-log text), and which way; 0: it did not.
    std::string FFailure;
    std::uint32_t FServiceExitCode = 0;

    // The service thread's message queue.
    mutable std::mutex FQueueMutex;
    std::condition_variable FQueueChanged;
    std::deque<std::uint32_t> FQueue;
    bool FSuspended = false;
    std::atomic<bool> FTerminated{false};
};
