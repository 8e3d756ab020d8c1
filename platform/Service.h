#pragma once
// The service framework's service class: name, state, the service thread with
// its control-request queue, and the event-log writer. The portable logic
// lives in Service.cpp; the connection to the service manager, the status
// reports and the event log are backend operations (ServiceManager.h,
// EventLog.h).
#include "platform/Component.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using TServiceController = void (*)(std::uint32_t code);

class TService : public TComponent {
public:
    TService(TComponent* owner, std::string name);
    ~TService() override;

    // The control handler registered with the service manager.
    virtual TServiceController GetControlHandler() const = 0;

    const std::string& Name() const { return FName; }
    const std::string& DisplayName() const { return FDisplayName; }

    // Handlers, bound by the derived service.
    std::function<void(TService* sender, bool& started)> OnStart;
    std::function<void(TService* sender)> OnExecute;

    // Service thread: handles pending control requests; with wait true it
    // blocks for each next request and returns once StopRequested() is true.
    void PumpControlRequests(bool wait);
    bool StopRequested() const;

    // Any thread: hands a control code to the service thread and resumes it
    // when it is paused.
    void Controller(std::uint32_t code);

    // Error entry in the event log under the service name.
    void LogMessage(std::string_view text) const;

private:
    std::string FName;
    std::string FDisplayName;
};
