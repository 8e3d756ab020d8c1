// SPDX-License-Identifier: MIT
#pragma once
// Writes the metrics file off the cycle's thread. Replacing a file costs the
// file system real work (a rename over a file of some hundred kilobytes
// starts its writeback on ext4), which the cycle must not wait for: the
// cycle hands over a copy of the state and goes on; a writer thread renders
// and replaces the file. A publication that finds the previous one still
// pending takes its place, so the file always shows the newest state.
#include "metrics/MetricsText.h"

#include "platform/BackgroundWriter.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace metrics {

class TMetricsPublisher {
public:
    using TReporter = std::function<void(std::string_view text)>;

    TMetricsPublisher() = default;
    TMetricsPublisher(const TMetricsPublisher&) = delete;
    TMetricsPublisher& operator=(const TMetricsPublisher&) = delete;
    // Writes what is still pending, then ends the writer.
    ~TMetricsPublisher();

    // The file and where failures go; starts the writer.
    void Configure(std::string path, TReporter report);
    void Publish(TMetricsState state);
    // Waits until every publication so far is written or has failed.
    void Flush();

    // Reports the exception being handled as a failed write of the file.
    void ReportCurrentFailure() noexcept;

private:
    void Write(const TMetricsState& state) noexcept;
    void Report(std::string_view prefix, std::string_view text) noexcept;

    std::string FPath;
    TReporter FReport;
    std::mutex FMutex;  // FPath and FReport
    // Only the newest state waits: a publication takes the place of one
    // still pending.
    platform::TBackgroundWriter<TMetricsState> FWriter{1};
};

}  // namespace metrics
