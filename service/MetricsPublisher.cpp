// The metrics file's writer thread: one failed write is one report, from
// this thread, through the reporter the service gave.
#include "service/MetricsPublisher.h"

#include "platform/AtomicFile.h"

#include <exception>
#include <utility>

TMetricsPublisher::~TMetricsPublisher() {
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
    }
    FChanged.notify_all();
    if (FWriter.joinable()) FWriter.join();
}

void TMetricsPublisher::Configure(std::string path, TReporter report) {
    Flush();
    std::lock_guard lock(FMutex);
    FPath = std::move(path);
    FReport = std::move(report);
    // Started here, on the service's start, so that no cycle ever has to.
    if (!FWriter.joinable()) FWriter = std::thread([this] { Run(); });
}

void TMetricsPublisher::Publish(TMetricsState state) {
    {
        std::lock_guard lock(FMutex);
        FPending = std::move(state);
    }
    FChanged.notify_all();
}

void TMetricsPublisher::Flush() {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return !FPending && !FWriting; });
}

void TMetricsPublisher::Run() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FChanged.wait(lock, [this] { return FPending || FQuit; });
        if (!FPending) return;  // quitting with nothing left to write
        const TMetricsState state = std::move(*FPending);
        FPending.reset();
        FWriting = true;
        const std::string path = FPath;
        const TReporter report = FReport;
        lock.unlock();
        try {
            platform::ReplaceFileContents(path, MetricsExposition(state));
        } catch (const std::exception& e) {
            if (report) report("Cannot write the metrics file " + path + ": " + e.what());
        }
        lock.lock();
        FWriting = false;
        FChanged.notify_all();
    }
}
