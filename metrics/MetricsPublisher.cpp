// SPDX-License-Identifier: MIT
// The metrics file's writer thread: one failed write is one report, from
// this thread, through the reporter the service gave. The thread's body
// lets nothing escape: whatever a write throws is reported, and the writer
// goes on with the next publication.
#include "metrics/MetricsPublisher.h"

#include "platform/AtomicFile.h"
#include "platform/ExceptionText.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace metrics {

TMetricsPublisher::~TMetricsPublisher() { FWriter.Stop(); }

void TMetricsPublisher::Configure(std::string path, TReporter report) {
    Flush();
    {
        std::lock_guard lock(FMutex);
        FPath = std::move(path);
        FReport = std::move(report);
    }
    // Started here, on the service's start, so that no cycle ever has to.
    if (!FWriter.Started()) FWriter.Start([this](TMetricsState& state) { Write(state); });
}

void TMetricsPublisher::Publish(TMetricsState state) { FWriter.Post(std::move(state)); }

void TMetricsPublisher::Flush() { FWriter.Flush(); }

void TMetricsPublisher::Report(std::string_view prefix, std::string_view text) noexcept {
    try {
        TReporter report;
        std::string path;
        {
            std::lock_guard lock(FMutex);
            report = FReport;
            path = FPath;
        }
        std::string entry(prefix);
        entry += path;
        entry += ": ";
        entry += text;
        if (report) report(entry);
    } catch (...) {
        // No memory even for the report: the standard error stream needs none.
        std::fwrite(prefix.data(), 1, prefix.size(), stderr);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
}

void TMetricsPublisher::ReportCurrentFailure() noexcept {
    Report("Cannot write the metrics file ", platform::CurrentExceptionText());
}

void TMetricsPublisher::Write(const TMetricsState& state) noexcept {
    try {
        std::string path;
        {
            std::lock_guard lock(FMutex);
            path = FPath;
        }
        // Written as it is made: the text of a large list is never held whole.
        platform::ReplaceFileContents(path, [&state](const platform::TContentsWriter& write) {
            WriteMetricsExposition(state, write);
        });
    } catch (...) {
        ReportCurrentFailure();
    }
}

}  // namespace metrics
