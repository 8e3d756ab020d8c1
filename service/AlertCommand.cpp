/*
 * Runs a configured program on a thread of its own for each alert and brings the result back to
 * the activity log. Configure must have accepted a path before Run does anything; Run then adds a
 * Launch to the list and starts its thread, which waits for the child and queues a line in Shared
 * if it failed. That line is written by a task posted to the main thread or by Finish. Ended
 * launches are joined at the next Run, the rest by EndAll.
 */
#include "service/AlertCommand.h"

#include "platform/ChildProcess.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t ResultOutOfMemory = 8;

}  // namespace

// What the runs' threads hand to the thread that writes the activity log:
// the lines of failed runs, written by the main loop, or at the stop by
// Finish, whichever comes first; the mutex keeps the two from writing at
// once.
struct TAlertCommand::Shared {
    std::mutex mutex;
    std::deque<std::string> pending;
    bool finished = false;
    TWriteLine writeLine;

    void WritePending() {
        std::lock_guard lock(mutex);
        // Once finished is set, a task still waiting in the main loop finds nothing to do here.
        // Each line leaves the queue before it is written, so one whose writing throws is not
        // tried again.
        while (!finished && !pending.empty()) {
            const std::string line = std::move(pending.front());
            pending.pop_front();
            if (writeLine) writeLine(line);
        }
    }
};

struct TAlertCommand::Launch {
    platform::TChildProcess child;
    std::atomic<bool> ended{false};
    std::thread thread;
};

TAlertCommand::TAlertCommand() : FShared(std::make_shared<Shared>()) {}

TAlertCommand::~TAlertCommand() {
    EndAll();
}

void TAlertCommand::EndAll() {
    // All children are told to end before the first join, so the waits overlap instead of adding
    // up.
    for (Launch& launch : FLaunches) launch.child.End();
    for (Launch& launch : FLaunches) {
        if (launch.thread.joinable()) launch.thread.join();
    }
    FLaunches.clear();
}

std::string TAlertCommand::FailureLine(std::string_view path, std::uint32_t code) {
    std::string line = "Error AlertCommand. ";
    line += path;
    line += " Result:";
    line += std::to_string(code);
    return line;
}

void TAlertCommand::Configure(std::string_view path, std::string_view eventSource, TWriteLine writeLine) {
    // Cleared first, so a path rejected below leaves the command off even if an earlier one was
    // accepted.
    FPath.clear();
    FSource = std::string(eventSource);
    {
        std::lock_guard lock(FShared->mutex);
        FShared->writeLine = std::move(writeLine);
        FShared->finished = false;
    }
    if (path.empty()) return;
    const std::string candidate(path);
    if (!platform::IsAbsolutePath(candidate)) {
        platform::ReportErrorEvent(FSource, "AlertCommand " + candidate +
                                                ": not an absolute path; the service runs without it.");
        return;
    }
    if (!platform::IsExecutableFile(candidate)) {
        platform::ReportErrorEvent(FSource, "AlertCommand " + candidate +
                                                ": not an executable file; the service runs without it.");
        return;
    }
    FPath = candidate;
}

void TAlertCommand::Run(std::string_view event, std::string_view label, std::string_view host,
                        std::string_view text) {
    if (!Enabled()) return;
    ReapEnded();
    std::vector<std::string> args{std::string(event), std::string(label), std::string(host)};
    std::vector<platform::TEnvironmentVariable> environment{
        {"KORVANE_EVENT", std::string(event)},
        {"KORVANE_NAME", std::string(label)},
        {"KORVANE_HOST", std::string(host)},
        {"KORVANE_TEXT", std::string(text)},
    };
    // The thread keeps a reference to this element, which a std::list leaves in place while others
    // are added or erased. Texts are copied because the caller's views may be gone before the
    // thread reads them.
    Launch& launch = FLaunches.emplace_back();
    auto body = [&launch, shared = FShared, path = FPath, source = FSource, args = std::move(args),
                 environment = std::move(environment)] {
        int shown = 0;
        auto toEventLog = [&](std::string_view line) {
            ++shown;
            if (shown <= MaxOutputLines) {
                platform::ReportErrorEvent(source, "AlertCommand " + path + ": " + std::string(line));
            } else if (shown == MaxOutputLines + 1) {
                platform::ReportErrorEvent(source, "AlertCommand " + path + ": further output not shown.");
            }
        };
        const platform::TChildOutcome outcome = launch.child.Run(path, args, environment, TimeLimit, toEventLog);
        using Kind = platform::TChildOutcome::Kind;
        const std::uint32_t code = outcome.kind == Kind::TimedOut ? ResultTimedOut
                                   : outcome.kind == Kind::Ended  ? ResultEndedByStop
                                                                  : outcome.code;
        // A run that timed out or was ended counts as failed whatever its code.
        if (outcome.kind != Kind::Exited || code != 0) {
            {
                std::lock_guard lock(shared->mutex);
                shared->pending.push_back(FailureLine(path, code));
            }
            // The task holds Shared itself, not this object, so it may run after the object is
            // destroyed.
            platform::PostToMainThread([shared] { shared->WritePending(); });
        }
        // Set last, so that ReapEnded joins only threads with no work left and Run is not held up.
        launch.ended = true;
    };
    try {
        launch.thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        // No thread started, so the element just added can go without a join.
        FLaunches.pop_back();
        if (FShared->writeLine) FShared->writeLine(FailureLine(FPath, ResultOutOfMemory));
    }
}

void TAlertCommand::ReapEnded() {
    for (auto it = FLaunches.begin(); it != FLaunches.end();) {
        if (it->ended) {
            it->thread.join();
            it = FLaunches.erase(it);
        } else {
            ++it;
        }
    }
}

void TAlertCommand::Finish() {
    // With every thread joined, no further line can be queued, and WritePending below sees them
    // all.
    EndAll();
    // No line may follow the stop's own, also when writing one fails.
    struct MarkFinished {
        Shared& shared;
        ~MarkFinished() {
            std::lock_guard lock(shared.mutex);
            shared.finished = true;
        }
    } mark{*FShared};
    FShared->WritePending();
}
