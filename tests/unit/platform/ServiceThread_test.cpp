// SPDX-License-Identifier: MIT
// The service framework against the real service-manager backend: the test
// binds the notify socket the dispatcher connects to and reads every status
// report; control requests enter through the control handler, as the
// dispatcher hands them over. The notify socket is the Linux service
// manager; the Windows backend meets the real service control manager in the
// tests that run under Wine.
#ifndef _WIN32
#include "platform/Exception.h"
#include "platform/Service.h"
#include "platform/ServiceManager.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using platform::TServiceState;

// Runs a TService through start, pause, continue and stop and compares the status reports it sends
// with expected sequences. The fixture binds a datagram socket, names it in NOTIFY_SOCKET and runs
// the dispatcher on a thread of its own, while the test thread sends control codes and reads
// datagrams until a wanted state arrives. ServiceMain and the control handler carry no object
// argument, so they reach the service through one global pointer. Finish waits for the stop and
// joins the dispatcher before its result is read.
class TTestService;
// Set in SetUp before the dispatcher can start and cleared in TearDown after the join, so the free
// functions find a service for as long as the dispatcher runs.
TTestService* Current = nullptr;

void KORVANE_WINAPI TestControlHandler(std::uint32_t code);

class TTestService : public TService {
public:
    TTestService() : TService(nullptr, "Korvane") {}
    TServiceController GetControlHandler() const override { return &TestControlHandler; }
    // Const in the base class, so the mutex and the list it changes have to be mutable.
    void LogMessage(std::string_view text) const override {
        std::lock_guard lock(FMutex);
        FEvents.emplace_back(text);
    }
    // Returns a copy made under the lock, so a test can compare it without holding the mutex.
    std::vector<std::string> Events() const {
        std::lock_guard lock(FMutex);
        return FEvents;
    }

private:
    mutable std::mutex FMutex;
    mutable std::vector<std::string> FEvents;
};

void KORVANE_WINAPI TestControlHandler(std::uint32_t code) { Current->Controller(code); }

void ServiceMain(std::vector<std::string> args) { Current->Main(args); }

// (state name, check point) of each report.
using Report = std::pair<std::string, unsigned>;

class ServiceFramework : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane-framework-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FDir = pattern;
        FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = FDir + "/notify";
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Bound before Start, so the first report already has a receiver and waits in the socket's
        // queue until WaitFor reads it.
        ASSERT_EQ(::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
        Current = &FService;
    }

    void TearDown() override {
        // Finish has normally joined already. A test that ended early has not, and destroying a
        // joinable std::thread would terminate the process.
        if (FDispatcher.joinable()) FDispatcher.join();
        Current = nullptr;
        ::unsetenv("NOTIFY_SOCKET");
        ::close(FSocket);
        std::filesystem::remove_all(FDir);
    }

    void Start() {
        FDispatcher = std::thread([this] { FResult = platform::StartServiceDispatcher("Korvane", &ServiceMain); });
    }

    // Reads reports until one in the given state has come (generous bound:
    // this guards against a hang, it measures nothing).
    void WaitFor(const std::string& state) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Only the newest report read so far counts. If it already has the wanted state, nothing
        // is read, and queued datagrams are left for a later call.
        while (FReports.empty() || FReports.back().first != state) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no " << state;
            pollfd fd{FSocket, POLLIN, 0};
            // Waits at most 100 ms at a time, so the deadline is checked again even when no report
            // comes.
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[1024];
            ssize_t n = ::recv(FSocket, buffer, sizeof buffer - 1, 0);
            ASSERT_GT(n, 0);
            std::string text(buffer, static_cast<std::size_t>(n));
            // Takes the text between "name=" and the next newline: STATUS=SERVICE_RUNNING gives
            // SERVICE_RUNNING. Without a newline the count is larger than what is left, and substr
            // stops at the end.
            auto field = [&text](const std::string& name) {
                auto at = text.find(name + "=");
                return text.substr(at + name.size() + 1, text.find('\n', at) - at - name.size() - 1);
            };
            // The state, without the reason that a failed stop adds.
            const std::string status = field("STATUS");
            FReports.emplace_back(status.substr(0, status.find(": ")), std::stoul(field("X_KORVANE_CHECKPOINT")));
            // The whole text is kept as well, for the tests that look at the failure reason and
            // the exit codes.
            FDatagrams.push_back(text);
        }
    }

    void Finish() {
        WaitFor("SERVICE_STOPPED");
        // The dispatcher's thread writes FResult, so the join must come before the check.
        FDispatcher.join();
        EXPECT_EQ(FResult, 0u);
    }

    std::string FDir;
    int FSocket = -1;
    TTestService FService;
    std::thread FDispatcher;
    // Starts at a value no test expects, so a result that was never written can't pass for 0.
    std::uint32_t FResult = 99;
    std::vector<Report> FReports;
    std::vector<std::string> FDatagrams;
};

TEST_F(ServiceFramework, ControlsWhileRunningAndPaused) {
    FService.OnExecute = [this](TService* sender) {
        EXPECT_EQ(sender, &FService);
        while (!sender->StopRequested()) sender->PumpControlRequests(true);
    };
    Start();
    WaitFor("SERVICE_RUNNING");
    FService.Controller(platform::ControlPause);
    WaitFor("SERVICE_PAUSED");
    // The pause leaves the service thread suspended until the next request.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The report can arrive before the thread is suspended, so the flag is polled; otherwise the
    // next request might meet a thread that is still running.
    while (!FService.Suspended()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FService.Controller(platform::ControlInterrogate);
    WaitFor("SERVICE_PAUSED");
    FService.Controller(77);  // a custom code: nothing happens
    FService.Controller(platform::ControlContinue);
    WaitFor("SERVICE_RUNNING");
    FService.Controller(platform::ControlPause);
    WaitFor("SERVICE_PAUSED");
    // The expected list goes from SERVICE_PAUSED straight to SERVICE_STOP_PENDING, with no
    // continue in between.
    FService.Controller(platform::ControlStop);  // while paused
    Finish();
    // WaitFor also stores the reports it passes on the way, so the pending states are compared
    // too. The two start reports differ only in their check point, 0 and 1.
    EXPECT_EQ(FReports, (std::vector<Report>{
                            {"SERVICE_START_PENDING", 0},
                            {"SERVICE_START_PENDING", 1},
                            {"SERVICE_RUNNING", 0},
                            {"SERVICE_PAUSE_PENDING", 0},
                            {"SERVICE_PAUSED", 0},
                            {"SERVICE_PAUSED", 0},
                            {"SERVICE_CONTINUE_PENDING", 0},
                            {"SERVICE_RUNNING", 0},
                            {"SERVICE_PAUSE_PENDING", 0},
                            {"SERVICE_PAUSED", 0},
                            {"SERVICE_STOP_PENDING", 0},
                            {"SERVICE_STOPPED", 0},
                        }));
    EXPECT_TRUE(FService.Events().empty());
}

TEST_F(ServiceFramework, ShutdownStopsLikeStop) {
    FService.OnExecute = [](TService* sender) {
        while (!sender->StopRequested()) sender->PumpControlRequests(true);
    };
    Start();
    WaitFor("SERVICE_RUNNING");
    FService.Controller(platform::ControlShutdown);
    Finish();
    // Finish has seen SERVICE_STOPPED as the last report, so the one before it shows how the stop
    // began.
    EXPECT_EQ(FReports.at(FReports.size() - 2), (Report{"SERVICE_STOP_PENDING", 0}));
}

// A failure is reported as one: the event-log entry, the stop with a
// service-specific exit code and the entry's text as the status, and
// Failed() for the process's exit status.
TEST_F(ServiceFramework, FailedStartIsAnEventAndAFailedStop) {
    bool executed = false;
    FService.OnStart = [](TService*, bool&) {
        EInOutError error("File not found", 2);
        // The name is set apart from the message; the event text is expected to join them with a
        // colon.
        error.FileName = "/var/log/none/Korvane20260102.LOG";
        throw error;
    };
    FService.OnExecute = [&executed](TService*) { executed = true; };
    Start();
    Finish();
    EXPECT_FALSE(executed);
    EXPECT_EQ(FReports, (std::vector<Report>{
                            {"SERVICE_START_PENDING", 0}, {"SERVICE_START_PENDING", 1}, {"SERVICE_STOPPED", 0}}));
    const std::string text = "Service failed to start: File not found: /var/log/none/Korvane20260102.LOG";
    EXPECT_EQ(FService.Events(), std::vector<std::string>{text});
    const std::string& stopped = FDatagrams.back();
    EXPECT_NE(stopped.find("STATUS=SERVICE_STOPPED: " + text + "\n"), std::string::npos) << stopped;
    // 1066 is Win32's ERROR_SERVICE_SPECIFIC_ERROR: the actual code is in the second field, 1 for
    // a failed start and 2 for a failed execution.
    EXPECT_NE(stopped.find("X_KORVANE_EXIT_CODE=1066\nX_KORVANE_SERVICE_EXIT_CODE=1\n"), std::string::npos) << stopped;
    EXPECT_TRUE(FService.Failed());
}

TEST_F(ServiceFramework, StartedFalseEndsQuietly) {
    FService.OnStart = [](TService*, bool& started) { started = false; };
    Start();
    Finish();
    EXPECT_EQ(FReports.back(), (Report{"SERVICE_STOPPED", 0}));
    // Two start reports and the stop: SERVICE_RUNNING is never reported.
    EXPECT_EQ(FReports.size(), 3u);
    // This text is part of both exit code field names, so one search rules out both.
    EXPECT_EQ(FDatagrams.back().find("EXIT_CODE"), std::string::npos);
    EXPECT_TRUE(FService.Events().empty());
    EXPECT_FALSE(FService.Failed());
}

TEST_F(ServiceFramework, FailedExecutionIsAnEventAndAFailedStop) {
    // A socket error's message holds a line break: the status stays one line.
    FService.OnExecute = [](TService*) { throw Exception("Socket Error # 10065\r\nNo route to host."); };
    Start();
    Finish();
    EXPECT_EQ(FReports, (std::vector<Report>{{"SERVICE_START_PENDING", 0},
                                             {"SERVICE_START_PENDING", 1},
                                             {"SERVICE_RUNNING", 0},
                                             {"SERVICE_STOPPED", 0}}));
    EXPECT_EQ(FService.Events(),
              std::vector<std::string>{"Service failed in execution: Socket Error # 10065\r\nNo route to host."});
    const std::string& stopped = FDatagrams.back();
    // The carriage return and the line feed each become a space, hence the two spaces; the event
    // text above keeps the line break.
    EXPECT_NE(stopped.find("STATUS=SERVICE_STOPPED: Service failed in execution: Socket Error # 10065  No route to host.\n"),
              std::string::npos) << stopped;
    EXPECT_NE(stopped.find("X_KORVANE_SERVICE_EXIT_CODE=2\n"), std::string::npos) << stopped;
    EXPECT_TRUE(FService.Failed());
}

TEST_F(ServiceFramework, ServiceMainRunsOnlyForItsOwnName) {
    // Called directly, without a dispatcher: a foreign name or an empty argument list must leave
    // the service stopped.
    FService.Main({"Other"});
    FService.Main({});
    EXPECT_EQ(FService.Status(), TServiceState::Stopped);
    EXPECT_TRUE(FService.Events().empty());
}

TEST_F(ServiceFramework, NoNotifySocketIsError1063) {
    ::unsetenv("NOTIFY_SOCKET");
    // Runs on the test's own thread, since without a socket the call returns an error instead of
    // serving.
    EXPECT_EQ(platform::StartServiceDispatcher("Korvane", &ServiceMain), 1063u);
}

}  // namespace

#endif  // _WIN32
