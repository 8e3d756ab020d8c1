// SPDX-License-Identifier: MIT
// POSIX backend: the connection to the service manager. systemd's notify
// socket ($NOTIFY_SOCKET) carries the status reports, one datagram each;
// signals, read on the dispatcher thread through a signalfd, carry the
// control requests. In console mode the terminal is the manager: the same
// signals, and each status report is a line on stderr.
#include "platform/ConsoleMode.h"
#include "platform/ServiceManager.h"
#include "platform/SystemError.h"
#include "platform/posix/FileDescriptor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr std::uint32_t ErrorInvalidHandle = 6;

// SIGHUP asks a service to read its settings again; in console mode it
// keeps its usual meaning, the terminal has gone, and ends the program.
sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGTSTP, SIGCONT, SIGUSR1, SIGPWR}) sigaddset(&set, sig);
    if (!IsConsoleMode()) sigaddset(&set, SIGHUP);
    return set;
}

std::uint32_t ControlOfSignal(std::uint32_t sig) {
    switch (sig) {
        case SIGTERM:
        case SIGINT: return ControlStop;
        case SIGTSTP: return ControlPause;
        case SIGCONT: return ControlContinue;
        case SIGUSR1: return ControlInterrogate;
        case SIGPWR: return ControlShutdown;
        case SIGHUP: return ControlParamChange;
        default: return 0;
    }
}

bool IsPending(TServiceState state) {
    return state == TServiceState::StartPending || state == TServiceState::StopPending ||
           state == TServiceState::ContinuePending || state == TServiceState::PausePending;
}

// What the dispatcher shares with the service main's and the service
// thread's calls (registration, status reports).
struct Connection {
    std::mutex mutex;
    std::string serviceName;
    bool connected = false;
    bool console = false;
    int notifyFd = -1;
    int wakeFd = -1;
    TServiceController handler = nullptr;
    std::vector<std::uint32_t> early;  // requests that came before the handler
    TServiceState lastState = TServiceState::StartPending;
    bool stopSent = false;  // a stop or shutdown has been handed over
};

Connection& Shared() {
    static Connection connection;
    return connection;
}

// The manager's own refusal: nothing reaches a service once it has been told
// to stop, and a continue only one that is paused (systemd follows every
// SIGTERM with a SIGCONT, and job control sends SIGCONT on its own).
bool Accepts(const Connection& c, std::uint32_t control) {
    if (c.stopSent || c.lastState == TServiceState::StopPending || c.lastState == TServiceState::Stopped) {
        return false;
    }
    if (control == ControlContinue) {
        return c.lastState == TServiceState::Paused || c.lastState == TServiceState::PausePending;
    }
    return true;
}

void Forward(std::uint32_t control) {
    TServiceController handler;
    {
        Connection& c = Shared();
        std::lock_guard lock(c.mutex);
        if (c.handler == nullptr) {
            c.early.push_back(control);
            return;
        }
        if (!Accepts(c, control)) return;
        if (control == ControlStop || control == ControlShutdown) c.stopSent = true;
        handler = c.handler;
    }
    handler(control);
}

void ForwardEarly() {
    std::vector<std::uint32_t> early;
    {
        Connection& c = Shared();
        std::lock_guard lock(c.mutex);
        if (c.handler == nullptr) return;
        early.swap(c.early);
    }
    for (std::uint32_t control : early) Forward(control);
}

std::uint32_t ConnectNotifySocket(posix::TFileDescriptor& socketFd) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || path[0] == '\0') return ErrorFailedServiceControllerConnect;
    std::size_t length = std::strlen(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (length >= sizeof address.sun_path) return ErrorFailedServiceControllerConnect;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') address.sun_path[0] = '\0';  // abstract namespace
    socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    socketFd.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socketFd.Get() < 0) return ErrorFailedServiceControllerConnect;
    if (::connect(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
        return ErrorFailedServiceControllerConnect;
    }
    return 0;
}

void Wake(int fd) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// One line of the datagram: a line break inside a value (a socket error's
// message has one) would end it early.
std::string OneLine(std::string_view value) {
    std::string line(value);
    for (char& ch : line) {
        if (ch == '\r' || ch == '\n') ch = ' ';
    }
    return line;
}

std::string Datagram(const TServiceStatus& status) {
    // A failure's reason follows the state, so that "systemctl status"
    // shows why the service stopped.
    std::string text = "STATUS=" + std::string(StateName(status.CurrentState));
    if (!status.Reason.empty()) text += ": " + OneLine(status.Reason);
    text += "\n";
    text += "X_KORVANE_STATE=" + std::to_string(static_cast<std::uint32_t>(status.CurrentState)) + "\n";
    text += "X_KORVANE_CONTROLS=" + std::to_string(status.ControlsAccepted) + "\n";
    text += "X_KORVANE_CHECKPOINT=" + std::to_string(status.CheckPoint) + "\n";
    text += "X_KORVANE_WAIT_HINT=" + std::to_string(status.WaitHint) + "\n";
    if (status.Win32ExitCode != 0) {
        text += "X_KORVANE_EXIT_CODE=" + std::to_string(status.Win32ExitCode) + "\n";
        text += "X_KORVANE_SERVICE_EXIT_CODE=" + std::to_string(status.ServiceSpecificExitCode) + "\n";
    }
    if (status.CurrentState == TServiceState::Running) text += "READY=1\n";
    if (status.CurrentState == TServiceState::StopPending) text += "STOPPING=1\n";
    if (IsPending(status.CurrentState)) {
        text += "EXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{status.WaitHint} * 1000) + "\n";
    }
    return text;
}

}  // namespace

void PrepareControlRequests() {
    sigset_t set = ControlSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string_view ConsoleControlsHint() {
    return "Ctrl-C stops, Ctrl-Z pauses, kill -CONT continues, kill -USR1 interrogates";
}

std::uint32_t StartServiceDispatcher(std::string_view serviceName, TServiceMainProc serviceMain) {
    Connection& c = Shared();
    bool console = IsConsoleMode();
    posix::TFileDescriptor notifyFd;
    if (!console) {
        if (std::uint32_t error = ConnectNotifySocket(notifyFd)) return error;
    }
    sigset_t set = ControlSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    posix::TFileDescriptor signalFd(::signalfd(-1, &set, SFD_CLOEXEC));
    posix::TFileDescriptor wakeFd(::eventfd(0, EFD_CLOEXEC));
    if (signalFd.Get() < 0 || wakeFd.Get() < 0) return ErrorGenFailure;
    {
        std::lock_guard lock(c.mutex);
        c.serviceName = serviceName;
        c.connected = true;
        c.console = console;
        c.notifyFd = notifyFd.Get();
        c.wakeFd = wakeFd.Get();
    }

    std::atomic<bool> mainEnded{false};
    std::thread serviceMainThread([&] {
        serviceMain({std::string(serviceName)});
        mainEnded = true;
        Wake(wakeFd.Get());
    });
    // Sleeps in poll until a signal comes or the service main ends: an idle
    // service costs no wake-ups.
    while (!mainEnded) {
        pollfd fds[2] = {{signalFd.Get(), POLLIN, 0}, {wakeFd.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd.Get(), &count, sizeof count);
            ForwardEarly();
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (std::uint32_t control = ControlOfSignal(info.ssi_signo)) Forward(control);
            }
        }
    }
    serviceMainThread.join();
    {
        std::lock_guard lock(c.mutex);
        c.connected = false;
        c.notifyFd = -1;
        c.wakeFd = -1;
        c.handler = nullptr;
        c.early.clear();
        c.stopSent = false;
        c.lastState = TServiceState::StartPending;
    }
    return 0;
}

std::uint32_t RegisterControlHandler(std::string_view serviceName, TServiceController handler) {
    Connection& c = Shared();
    std::lock_guard lock(c.mutex);
    if (!c.connected || serviceName != c.serviceName) return ErrorInvalidHandle;
    c.handler = handler;
    Wake(c.wakeFd);
    return 0;
}

std::uint32_t ReportServiceStatus(const TServiceStatus& status) {
    Connection& c = Shared();
    std::lock_guard lock(c.mutex);
    if (!c.connected) return ErrorInvalidHandle;
    c.lastState = status.CurrentState;
    if (c.console) {
        const std::string line = ConsoleStatusLine(c.serviceName, status);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return 0;
    }
    std::string text = Datagram(status);
    if (::send(c.notifyFd, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
        return errno == EACCES || errno == EPERM ? ErrorAccessDenied : ErrorGenFailure;
    }
    return 0;
}

// systemd's reload protocol: RELOADING=1 with the monotonic clock of the
// moment, then READY=1 once the new settings are in force.
std::uint32_t ReportServiceReload(bool begun, std::string_view status) {
    Connection& c = Shared();
    std::lock_guard lock(c.mutex);
    if (!c.connected) return ErrorInvalidHandle;
    if (c.console) return 0;
    std::string text;
    if (begun) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t micros =
            static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        text = "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(micros) + "\n";
    } else {
        text = "READY=1\n";
        if (!status.empty()) {
            // One line: a line break would start a field of its own.
            std::string line(status);
            std::replace(line.begin(), line.end(), '\n', ' ');
            text.append("STATUS=").append(line).append("\n");
        }
    }
    if (::send(c.notifyFd, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
        return errno == EACCES || errno == EPERM ? ErrorAccessDenied : ErrorGenFailure;
    }
    return 0;
}

}  // namespace platform
