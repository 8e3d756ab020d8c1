// SPDX-License-Identifier: MIT
// Win32 backend: the connection to the service control manager
// (StartServiceCtrlDispatcher, RegisterServiceCtrlHandler, SetServiceStatus).
// In console mode the console is the manager: Ctrl-C stops, Ctrl-Break
// pauses and continues, closing the window or the session shuts down; each
// status report is one line on stderr.
#include "platform/ConsoleMode.h"
#include "platform/ServiceManager.h"
#include "platform/SystemError.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr std::uint32_t ErrorInvalidHandle = 6;

struct Connection {
    std::mutex mutex;
    std::string serviceName;
    TServiceMainProc serviceMain = nullptr;
    TServiceController handler = nullptr;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    bool connected = false;
    bool console = false;
    TServiceState lastState = TServiceState::StartPending;

    // Console mode: requests from the console's handler thread, carried to
    // the dispatcher thread, where the control handler runs.
    std::condition_variable changed;
    std::deque<std::uint32_t> requests;
    bool mainEnded = false;
    bool stopSent = false;
};

Connection& Shared() {
    static Connection connection;
    return connection;
}

void WINAPI ServiceMainEntry(DWORD argc, LPSTR* argv) {
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    TServiceMainProc serviceMain;
    {
        std::lock_guard lock(Shared().mutex);
        serviceMain = Shared().serviceMain;
    }
    if (serviceMain != nullptr) serviceMain(std::move(args));
}

void WINAPI ControlEntry(DWORD code) {
    TServiceController handler;
    {
        std::lock_guard lock(Shared().mutex);
        handler = Shared().handler;
    }
    if (handler != nullptr) handler(code);
}

BOOL WINAPI ConsoleEntry(DWORD event) {
    Connection& c = Shared();
    std::uint32_t control;
    {
        std::lock_guard lock(c.mutex);
        switch (event) {
            case CTRL_C_EVENT: control = ControlStop; break;
            case CTRL_BREAK_EVENT:
                control = c.lastState == TServiceState::Paused ? ControlContinue : ControlPause;
                break;
            default: control = ControlShutdown; break;
        }
        c.requests.push_back(control);
    }
    c.changed.notify_all();
    if (control == ControlShutdown) {
        // The system ends the process when this returns: give the stop its time.
        std::unique_lock lock(c.mutex);
        c.changed.wait_for(lock, std::chrono::seconds(4), [&] { return c.mainEnded; });
    }
    return TRUE;
}

// Dispatcher thread, console mode: runs the service main on a thread of its
// own and hands it the console's requests until it has returned.
std::uint32_t RunConsoleDispatcher(const std::string& serviceName, TServiceMainProc serviceMain) {
    Connection& c = Shared();
    SetConsoleCtrlHandler(ConsoleEntry, TRUE);
    std::thread mainThread([&] {
        serviceMain({serviceName});
        {
            std::lock_guard lock(c.mutex);
            c.mainEnded = true;
        }
        c.changed.notify_all();
    });
    std::unique_lock lock(c.mutex);
    for (;;) {
        c.changed.wait(lock, [&] { return c.mainEnded || (!c.requests.empty() && c.handler != nullptr); });
        if (c.mainEnded) break;
        const std::uint32_t control = c.requests.front();
        c.requests.pop_front();
        // The manager's own refusals: nothing after a stop, a continue only
        // to a paused service.
        const bool stopping = c.stopSent || c.lastState == TServiceState::StopPending;
        const bool refused = stopping || (control == ControlContinue && c.lastState != TServiceState::Paused);
        if (refused) continue;
        if (control == ControlStop || control == ControlShutdown) c.stopSent = true;
        TServiceController handler = c.handler;
        lock.unlock();
        handler(control);
        lock.lock();
    }
    lock.unlock();
    mainThread.join();
    SetConsoleCtrlHandler(ConsoleEntry, FALSE);
    return 0;
}

}  // namespace

void PrepareControlRequests() {
    // The service control manager calls the control handler on the
    // dispatcher thread by itself; nothing needs redirecting.
}

std::string_view ConsoleControlsHint() {
    return "Ctrl-C stops, Ctrl-Break pauses and continues";
}

std::uint32_t StartServiceDispatcher(std::string_view serviceName, TServiceMainProc serviceMain) {
    Connection& c = Shared();
    std::string name(serviceName);
    {
        std::lock_guard lock(c.mutex);
        c.serviceName = name;
        c.serviceMain = serviceMain;
        c.console = IsConsoleMode();
        c.connected = true;
        c.handler = nullptr;
        c.statusHandle = nullptr;
        c.requests.clear();
        c.mainEnded = false;
        c.stopSent = false;
        c.lastState = TServiceState::StartPending;
    }
    std::uint32_t error = 0;
    if (c.console) {
        error = RunConsoleDispatcher(name, serviceMain);
    } else {
        SERVICE_TABLE_ENTRYA table[] = {{name.data(), &ServiceMainEntry}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherA(table)) error = GetLastError();
    }
    std::lock_guard lock(c.mutex);
    c.connected = false;
    c.handler = nullptr;
    c.statusHandle = nullptr;
    return error;
}

std::uint32_t RegisterControlHandler(std::string_view serviceName, TServiceController handler) {
    Connection& c = Shared();
    const std::string name(serviceName);
    std::lock_guard lock(c.mutex);
    if (c.console) {
        if (!c.connected || name != c.serviceName) return ErrorInvalidHandle;
        c.handler = handler;
        c.changed.notify_all();
        return 0;
    }
    c.handler = handler;
    c.statusHandle = RegisterServiceCtrlHandlerA(name.c_str(), &ControlEntry);
    if (c.statusHandle == nullptr) {
        c.handler = nullptr;
        return GetLastError();
    }
    return 0;
}

std::uint32_t ReportServiceStatus(const TServiceStatus& status) {
    Connection& c = Shared();
    std::lock_guard lock(c.mutex);
    c.lastState = status.CurrentState;
    if (c.console) {
        if (!c.connected) return ErrorInvalidHandle;
        const std::string line = ConsoleStatusLine(c.serviceName, status);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return 0;
    }
    if (c.statusHandle == nullptr) return ErrorInvalidHandle;
    SERVICE_STATUS report{};
    report.dwServiceType = status.ServiceType;
    report.dwCurrentState = static_cast<DWORD>(status.CurrentState);
    // The parameter-change control is delivered only to a service that
    // accepts it; the framework's own view of the controls stays 7.
    report.dwControlsAccepted = status.ControlsAccepted;
    if (status.ControlsAccepted != 0) report.dwControlsAccepted |= SERVICE_ACCEPT_PARAMCHANGE;
    report.dwWin32ExitCode = status.Win32ExitCode;
    report.dwServiceSpecificExitCode = status.ServiceSpecificExitCode;
    report.dwCheckPoint = status.CheckPoint;
    report.dwWaitHint = status.WaitHint;
    if (!SetServiceStatus(c.statusHandle, &report)) return GetLastError();
    return 0;
}

std::uint32_t ReportServiceReload(bool, std::string_view) {
    // The service control manager knows no reloading state.
    return 0;
}

}  // namespace platform
