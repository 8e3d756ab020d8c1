// SPDX-License-Identifier: MIT
#pragma once
// The alert command: a program of the administrator's that the service runs
// for every alert and recovery it sends, beside the ping cycle and never in
// its way. It gets the event ("down" or "up"), the host's label and the host
// as arguments and in KORVANE_EVENT, KORVANE_NAME, KORVANE_HOST and
// KORVANE_TEXT (the message text); its output goes to the event log.
//
// Runs come from a fixed pool: at most MaxRunning programs run at once,
// further runs wait in a first-in first-out queue of at most MaxWaiting, and
// each run's time limit counts from its own start. A storm of alerts (many
// hosts coming back at once) thus costs a bounded number of processes,
// threads and descriptors, and leaves the cycle its sockets.
//
// A run that does not end well writes "Error AlertCommand. <path> Result:<n>"
// to the activity log, on the main thread like every line of the cycle: n is
// the exit status, the system's error number when the program cannot be
// started, 1460 (the system's "time-out") when it was ended after TimeLimit,
// 1235 (the system's "request aborted") when the stop of the service ended
// it or dropped it from the queue before it started, and 1816 (the system's
// "not enough quota") when the queue was full and the run was not started.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
class TChildProcess;
}

namespace alerts {

class TAlertCommand {
public:
    using TWriteLine = std::function<void(const std::string& line)>;

    static constexpr std::chrono::milliseconds TimeLimit{10000};
    static constexpr std::uint32_t ResultTimedOut = 1460;
    static constexpr std::uint32_t ResultEndedByStop = 1235;
    static constexpr std::uint32_t ResultQueueFull = 1816;
    // Programs running at once, and runs waiting for their turn.
    static constexpr std::size_t MaxRunning = 8;
    static constexpr std::size_t MaxWaiting = 256;
    // Output lines of one run that reach the event log; the rest is dropped.
    static constexpr int MaxOutputLines = 100;

    TAlertCommand();
    ~TAlertCommand();
    TAlertCommand(const TAlertCommand&) = delete;
    TAlertCommand& operator=(const TAlertCommand&) = delete;

    // An empty path switches the command off. Otherwise the path must be
    // absolute and name an executable file; if not, report says why (by
    // default one event-log entry under eventSource) and the command stays
    // off. writeLine writes a line to the activity log.
    using TReport = std::function<void(std::string_view text)>;
    void Configure(std::string_view path, std::string_view eventSource, TWriteLine writeLine, TReport report = {});
    // Called on the thread that calls Configure.
    bool Enabled() const { return !FConfig->path.empty(); }
    const std::string& Path() const { return FConfig->path; }

    // Queues one run and returns at once; with the queue full, writes the
    // run's failure line instead.
    void Run(std::string_view event, std::string_view label, std::string_view host, std::string_view text);

    // The stop: drops the runs still waiting, ends every run still going,
    // waits for them and writes the lines of failed and dropped runs not yet
    // written, on the calling thread. Nothing is written after it returns.
    void Finish();

    // The failure line of a run with result code.
    static std::string FailureLine(std::string_view path, std::uint32_t code);

private:
    struct Shared;
    // What Configure decides, never changed once made: a run keeps the one
    // it was queued under, so that a reload can replace it while workers
    // still read the old one.
    struct Config {
        std::string path;
        std::string source;
    };
    struct Job {
        std::shared_ptr<const Config> config;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> environment;
    };

    // Starts a worker when the queue holds more runs than there are idle
    // workers; false when the queue has no worker at all and none can be
    // started.
    bool EnsureWorker();
    void Work(std::size_t slot) noexcept;
    void RunOne(std::size_t slot, const Job& job) noexcept;
    // Ends every run still going and waits for the workers; the runs still
    // waiting are handed back.
    std::deque<Job> EndAll();

    // Replaced only under FPoolMutex; read without it only by the thread
    // that configures.
    std::shared_ptr<const Config> FConfig;
    std::shared_ptr<Shared> FShared;

    std::mutex FPoolMutex;
    std::condition_variable FPoolChanged;
    std::deque<Job> FWaiting;
    std::vector<std::thread> FWorkers;
    std::size_t FBusy = 0;
    bool FStopping = false;
    // The program each worker runs now, for the stop to end it.
    std::array<platform::TChildProcess*, MaxRunning> FRunning{};
};

}  // namespace alerts
