#pragma once
// The alert command: a program of the administrator's that the service runs
// for every alert and recovery it sends, beside the ping cycle and never in
// its way. It gets the event ("down" or "up"), the host's label and the host
// as arguments and in KORVANE_EVENT, KORVANE_NAME, KORVANE_HOST and
// KORVANE_TEXT (the message text); its output goes to the event log. A run
// that does not end well writes "Error AlertCommand. <path> Result:<n>" to
// the activity log, on the main thread like every line of the cycle: n is the
// exit status, the system's error number when the program cannot be started,
// 1460 (the system's "time-out") when it was ended after TimeLimit, and 1235
// (the system's "request aborted") when the stop of the service ended it.
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class TAlertCommand {
public:
    using TWriteLine = std::function<void(const std::string& line)>;

    static constexpr std::chrono::milliseconds TimeLimit{10000};
    static constexpr std::uint32_t ResultTimedOut = 1460;
    static constexpr std::uint32_t ResultEndedByStop = 1235;
    // Output lines of one run that reach the event log; the rest is dropped.
    static constexpr int MaxOutputLines = 100;

    TAlertCommand();
    ~TAlertCommand();
    TAlertCommand(const TAlertCommand&) = delete;
    TAlertCommand& operator=(const TAlertCommand&) = delete;

    // An empty path switches the command off. Otherwise the path must be
    // absolute and name an executable file; if not, one event-log entry under
    // eventSource says why and the command stays off. writeLine writes a
    // line to the activity log.
    void Configure(std::string_view path, std::string_view eventSource, TWriteLine writeLine);
    bool Enabled() const { return !FPath.empty(); }
    const std::string& Path() const { return FPath; }

    // Starts one run and returns at once.
    void Run(std::string_view event, std::string_view label, std::string_view host, std::string_view text);

    // The stop: ends every run still going, waits for them and writes the
    // lines of failed runs not yet written, on the calling thread. Nothing is
    // written after it returns.
    void Finish();

    // The failure line of a run with result code.
    static std::string FailureLine(std::string_view path, std::uint32_t code);

private:
    struct Shared;
    struct Launch;

    void ReapEnded();
    // Ends every run still going and waits for its thread.
    void EndAll();

    std::string FPath;
    std::string FSource;
    std::shared_ptr<Shared> FShared;
    std::list<Launch> FLaunches;
};
