// SPDX-License-Identifier: MIT
#include "alerts/AlertCommand.h"

#include "platform/ChildProcess.h"
#include "platform/EventLog.h"
#include "platform/ExceptionText.h"
#include "platform/MainLoop.h"

#include <new>
#include <system_error>

namespace alerts {

namespace {

constexpr std::uint32_t ResultOutOfMemory = 8;
constexpr std::uint32_t ResultGenFailure = 31;

// The code of a run that could not be made for the exception being handled.
std::uint32_t CurrentFailureCode() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ResultOutOfMemory;
    } catch (...) {
        return ResultGenFailure;
    }
}

}  // namespace

// What the workers hand to the thread that writes the activity log: the
// lines of failed runs, written by the main loop, or at the stop by Finish,
// whichever comes first; the mutex keeps the two from writing at once.
struct TAlertCommand::Shared {
    std::mutex mutex;
    std::deque<std::string> pending;
    bool finished = false;
    TWriteLine writeLine;

    void WritePending() {
        std::lock_guard lock(mutex);
        while (!finished && !pending.empty()) {
            const std::string line = std::move(pending.front());
            pending.pop_front();
            if (writeLine) writeLine(line);
        }
    }
};

TAlertCommand::TAlertCommand() : FConfig(std::make_shared<const Config>()), FShared(std::make_shared<Shared>()) {
    FWorkers.reserve(MaxRunning);
}

TAlertCommand::~TAlertCommand() { EndAll(); }

std::deque<TAlertCommand::Job> TAlertCommand::EndAll() {
    std::deque<Job> dropped;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(FPoolMutex);
        FStopping = true;
        dropped.swap(FWaiting);
        workers.swap(FWorkers);
        for (platform::TChildProcess* child : FRunning) {
            if (child != nullptr) child->End();
        }
    }
    FPoolChanged.notify_all();
    for (std::thread& worker : workers) worker.join();
    return dropped;
}

std::string TAlertCommand::FailureLine(std::string_view path, std::uint32_t code) {
    std::string line = "Error AlertCommand. ";
    line += path;
    line += " Result:";
    line += std::to_string(code);
    return line;
}

void TAlertCommand::Configure(std::string_view path, std::string_view eventSource, TWriteLine writeLine,
                              TReport report) {
    Config config{{}, std::string(eventSource)};
    if (!report) report = [&config](std::string_view text) { platform::ReportErrorEvent(config.source, text); };
    {
        std::lock_guard lock(FShared->mutex);
        FShared->writeLine = std::move(writeLine);
        FShared->finished = false;
    }
    const auto adopt = [this](Config made) {
        auto shared = std::make_shared<const Config>(std::move(made));
        std::lock_guard lock(FPoolMutex);
        FStopping = false;
        FConfig = std::move(shared);
    };
    if (path.empty()) return adopt(std::move(config));
    const std::string candidate(path);
    if (!platform::IsAbsolutePath(candidate)) {
        report("AlertCommand " + candidate + ": not an absolute path; the service runs without it.");
        return adopt(std::move(config));
    }
    if (!platform::IsExecutableFile(candidate)) {
        report("AlertCommand " + candidate + ": not an executable file; the service runs without it.");
        return adopt(std::move(config));
    }
    config.path = candidate;
    adopt(std::move(config));
}

void TAlertCommand::Run(std::string_view event, std::string_view label, std::string_view host,
                        std::string_view text) {
    std::shared_ptr<const Config> config;
    {
        std::lock_guard lock(FPoolMutex);
        config = FConfig;
    }
    if (config->path.empty()) return;
    Job job{config,
            {std::string(event), std::string(label), std::string(host)},
            {
                {"KORVANE_EVENT", std::string(event)},
                {"KORVANE_NAME", std::string(label)},
                {"KORVANE_HOST", std::string(host)},
                {"KORVANE_TEXT", std::string(text)},
            }};
    bool queued = false;
    {
        std::lock_guard lock(FPoolMutex);
        // The stop waits for the cycle before it ends the runs: no run
        // comes after it.
        if (FStopping) return;
        if (FWaiting.size() < MaxWaiting) {
            FWaiting.push_back(std::move(job));
            queued = true;
        }
    }
    if (!queued) {
        if (FShared->writeLine) FShared->writeLine(FailureLine(config->path, ResultQueueFull));
        return;
    }
    if (!EnsureWorker() && FShared->writeLine) FShared->writeLine(FailureLine(config->path, ResultOutOfMemory));
}

bool TAlertCommand::EnsureWorker() {
    {
        std::lock_guard lock(FPoolMutex);
        const std::size_t idle = FWorkers.size() - FBusy;
        if (FWaiting.size() > idle && FWorkers.size() < MaxRunning) {
            try {
                // The room was reserved at construction: only the thread's
                // start can fail.
                FWorkers.emplace_back(&TAlertCommand::Work, this, FWorkers.size());
            } catch (const std::system_error&) {
                // No thread to be had now: the workers there are take the
                // run in their turn; with none, it cannot run at all.
                if (FWorkers.empty()) {
                    FWaiting.pop_back();
                    return false;
                }
            }
        }
    }
    FPoolChanged.notify_one();
    return true;
}

void TAlertCommand::Work(std::size_t slot) noexcept {
    std::shared_ptr<const Config> config;
    try {
        std::unique_lock lock(FPoolMutex);
        config = FConfig;
        for (;;) {
            FPoolChanged.wait(lock, [this] { return FStopping || !FWaiting.empty(); });
            if (FStopping) return;
            const Job job = std::move(FWaiting.front());
            FWaiting.pop_front();
            config = job.config;
            ++FBusy;
            lock.unlock();
            RunOne(slot, job);
            lock.lock();
            --FBusy;
        }
    } catch (...) {
        platform::ReportCurrentException(config ? config->source : std::string(), "AlertCommand: ");
    }
}

void TAlertCommand::RunOne(std::size_t slot, const Job& job) noexcept {
    const Config& config = *job.config;
    std::uint32_t code = 0;
    bool failed = false;
    try {
        platform::TChildProcess child;
        // Seen by the stop from here on; a stop that came first ends the
        // run before it starts.
        struct Registration {
            TAlertCommand& command;
            std::size_t slot;
            Registration(TAlertCommand& c, std::size_t s, platform::TChildProcess& child) : command(c), slot(s) {
                std::lock_guard lock(command.FPoolMutex);
                command.FRunning[slot] = &child;
                if (command.FStopping) child.End();
            }
            ~Registration() {
                std::lock_guard lock(command.FPoolMutex);
                command.FRunning[slot] = nullptr;
            }
            Registration(const Registration&) = delete;
            Registration& operator=(const Registration&) = delete;
        } registration(*this, slot, child);

        int shown = 0;
        // Raises nothing: the run must go on to its end, where its program
        // is reaped, whatever happens to one line of its output.
        auto toEventLog = [&](std::string_view line) noexcept {
            ++shown;
            try {
                if (shown <= MaxOutputLines) {
                    platform::ReportErrorEvent(config.source, "AlertCommand " + config.path + ": " + std::string(line));
                } else if (shown == MaxOutputLines + 1) {
                    platform::ReportErrorEvent(config.source, "AlertCommand " + config.path + ": further output not shown.");
                }
            } catch (...) {
                platform::ReportErrorNoThrow(config.source, "AlertCommand: ", line);
            }
        };
        const platform::TChildOutcome outcome = child.Run(config.path, job.args, job.environment, TimeLimit, toEventLog);
        using Kind = platform::TChildOutcome::Kind;
        code = outcome.kind == Kind::TimedOut ? ResultTimedOut
               : outcome.kind == Kind::Ended  ? ResultEndedByStop
                                              : outcome.code;
        failed = outcome.kind != Kind::Exited || code != 0;
    } catch (...) {
        platform::ReportCurrentException(config.source, "AlertCommand: ");
        code = CurrentFailureCode();
        failed = true;
    }
    if (!failed) return;
    try {
        {
            std::lock_guard lock(FShared->mutex);
            FShared->pending.push_back(FailureLine(config.path, code));
        }
        platform::PostToMainThread([shared = FShared] { shared->WritePending(); });
    } catch (...) {
        platform::ReportCurrentException(config.source, "AlertCommand: ");
    }
}

void TAlertCommand::Finish() {
    const std::deque<Job> dropped = EndAll();
    {
        // The runs that never started come after those the stop ended.
        std::lock_guard lock(FShared->mutex);
        for (const Job& job : dropped) FShared->pending.push_back(FailureLine(job.config->path, ResultEndedByStop));
    }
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

}  // namespace alerts
