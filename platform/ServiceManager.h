// SPDX-License-Identifier: MIT
#pragma once
// The service manager as the service framework sees it: the connection of
// the process (the dispatcher), the control handler, the status reports and
// the registration of the service. One backend per system: the Windows
// service control manager, or systemd and signals on Linux.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The control handler the framework registers; runs on the dispatcher thread.
// Windows calls it directly, hence its calling convention.
using TServiceController = void(KORVANE_WINAPI*)(std::uint32_t code);
// The service main; runs on a thread the service manager provides, with the
// start arguments (the first is the service name).
using TServiceMainProc = void (*)(std::vector<std::string> args);

namespace platform {

// States, in the service manager's numbering.
enum class TServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Control codes, in the service manager's numbering.
inline constexpr std::uint32_t ControlStop = 1;
inline constexpr std::uint32_t ControlPause = 2;
inline constexpr std::uint32_t ControlContinue = 3;
inline constexpr std::uint32_t ControlInterrogate = 4;
inline constexpr std::uint32_t ControlShutdown = 5;
// The settings changed: read them again (SERVICE_CONTROL_PARAMCHANGE;
// SIGHUP on Linux).
inline constexpr std::uint32_t ControlParamChange = 6;

inline constexpr std::uint32_t ServiceWin32OwnProcess = 0x10;
// Stop, pause and continue, shutdown.
inline constexpr std::uint32_t AcceptStopPauseShutdown = 0x7;

struct TServiceStatus {
    std::uint32_t ServiceType = ServiceWin32OwnProcess;
    TServiceState CurrentState = TServiceState::Stopped;
    std::uint32_t ControlsAccepted = 0;
    std::uint32_t Win32ExitCode = 0;
    std::uint32_t ServiceSpecificExitCode = 0;
    std::uint32_t CheckPoint = 0;
    std::uint32_t WaitHint = 0;
    // With SERVICE_STOPPED after a failure: the event-log text of that
    // failure, for a manager that can show a status text (systemd).
    std::string Reason;
};

// Win32ExitCode of a service that ends by a failure of its own; the
// ServiceSpecificExitCode then says which.
inline constexpr std::uint32_t ErrorServiceSpecificError = 1066;
inline constexpr std::uint32_t ServiceExitStartFailed = 1;
inline constexpr std::uint32_t ServiceExitExecuteFailed = 2;

// "SERVICE_RUNNING" and so on.
std::string_view StateName(TServiceState state);
// A status report as console mode shows it, one line with its end.
std::string ConsoleStatusLine(std::string_view serviceName, const TServiceStatus& status);

// What installing registers.
struct TServiceRegistration {
    std::string Name;
    std::string DisplayName;
    // Full path of the program file, without quotes (the backend adds them).
    std::string ImagePath;
};

// Main thread, before any other thread exists: makes sure that control
// requests reach the dispatcher alone.
void PrepareControlRequests();

// How a person at the console sends each control request, for the help text
// and the console-mode banner.
std::string_view ConsoleControlsHint();

// Dispatcher thread: connects the process to the service manager and runs
// serviceMain on a thread of the manager's; returns when the service main has
// returned. Result 0, or the error number of a failed connection (at once).
std::uint32_t StartServiceDispatcher(std::string_view serviceName, TServiceMainProc serviceMain);

// Service main: registers the control handler. Result 0 or an error number.
std::uint32_t RegisterControlHandler(std::string_view serviceName, TServiceController handler);

// Any thread: one status report. Result 0 or an error number.
std::uint32_t ReportServiceStatus(const TServiceStatus& status);

// Any thread: the settings are being read again (begun) or have been
// (ended); the state stays what it is. For a manager that tracks a reload
// (systemd: RELOADING=1, then READY=1); nothing elsewhere. Result 0 or an
// error number. A status text, when the end comes with one, says what became
// of the reload (systemd: STATUS=); elsewhere it goes unsaid.
std::uint32_t ReportServiceReload(bool begun, std::string_view status = {});

// Registration. Result 0 or an error number (SystemError.h).
std::uint32_t InstallService(const TServiceRegistration& registration);
std::uint32_t UninstallService(std::string_view serviceName);

}  // namespace platform
