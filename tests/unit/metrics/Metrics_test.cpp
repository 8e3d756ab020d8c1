// SPDX-License-Identifier: MIT
// What the cycle reports becomes the file: turns, exchanges, verdicts and
// alerts counted per host, each cycle published at its end, a cycle cut short
// by the stop not at all, and every failed publication reported once.
#include "FileDirectory.h"
#include "metrics/Metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Metrics : public FileDirectory {
protected:
    void SetUp() override {
        FileDirectory::SetUp();
        FHosts.SetValue("lo", "127.0.0.1");
        FHosts.SetValue("dead", "10.0.0.2");
        FHosts.SetValue("bad", "no-such-host.invalid");
        FHosts.SetValue("after", "127.0.0.3");
    }
    void Start(const std::string& path) {
        FMetrics.Start(path, FHosts, [this](std::string_view text) { FReports.emplace_back(text); });
    }

    // The cycle the service runs over the fixture: lo answers at its second
    // exchange, dead answers none, bad fails before any exchange.
    void Cycle(const std::atomic<bool>& stopping) {
        metrics::TMetricsCycle cycle(FMetrics, stopping);
        FMetrics.BeginTurn(0);
        FMetrics.Exchange(false, 0);
        FMetrics.Exchange(true, 7);
        FMetrics.EndTurn(true);
        FMetrics.BeginTurn(1);
        FMetrics.Exchange(false, 0);
        FMetrics.Exchange(false, 0);
        FMetrics.EndTurn(false);
        FMetrics.Alert(true);
        FMetrics.Alert(false);
        FMetrics.BeginTurn(2);
        cycle.Failed();
    }

    std::string File(const std::string& path = {}) {
        FMetrics.Flush();
        return Contents(path.empty() ? FPath : path);
    }

    settings::TNameValueList FHosts;
    metrics::TMetrics FMetrics;
    std::vector<std::string> FReports;
    std::atomic<bool> FRunning{false};
};

TEST_F(Metrics, StartPublishesTheConfigurationAndEachCycleItsResults) {
    Start(FPath);
    EXPECT_EQ(File(), metrics::MetricsExposition(FMetrics.State()));
    EXPECT_NE(File().find("\nkorvane_hosts 4\n"), std::string::npos);

    Cycle(FRunning);
    Cycle(FRunning);
    const metrics::TMetricsState& state = FMetrics.State();
    EXPECT_EQ(File(), metrics::MetricsExposition(state));
    EXPECT_TRUE(FReports.empty());
    EXPECT_EQ(state.Cycles, 2u);
    EXPECT_EQ(state.CycleErrors, 2u);
    EXPECT_EQ(state.LastCycleHostsReached, 2u);
    EXPECT_GT(state.LastCycleEndTime, 1.6e9);
    EXPECT_EQ(state.AlertsSent, 2u);
    EXPECT_EQ(state.AlertsFailed, 2u);

    const metrics::THostMetrics& lo = state.Hosts[0];
    EXPECT_TRUE(lo.Reached && lo.Up && lo.HasRoundTrip);
    EXPECT_DOUBLE_EQ(lo.RoundTripSeconds, 0.007);
    EXPECT_EQ(lo.Answered, 2u);
    EXPECT_EQ(lo.Unanswered, 2u);
    const metrics::THostMetrics& dead = state.Hosts[1];
    EXPECT_TRUE(dead.Reached && !dead.Up && !dead.HasRoundTrip);
    EXPECT_EQ(dead.Unanswered, 4u);
    EXPECT_GE(dead.LastTurnTime, lo.LastTurnTime);
    for (std::size_t unreached : {2u, 3u}) {
        EXPECT_FALSE(state.Hosts[unreached].Reached);
        EXPECT_EQ(state.Hosts[unreached].Answered + state.Hosts[unreached].Unanswered, 0u);
    }
}

TEST_F(Metrics, ACycleCutShortByTheStopLeavesTheFileAsItIs) {
    Start(FPath);
    Cycle(FRunning);
    const std::string before = File();
    const std::atomic<bool> stopping{true};
    Cycle(stopping);
    EXPECT_EQ(File(), before);
    EXPECT_EQ(FMetrics.State().Cycles, 1u);
}

TEST_F(Metrics, EachFailedPublicationIsReportedOnceAndCountingGoesOn) {
    const std::string missing = (FDir / "missing" / "korvane.prom").string();
    Start(missing);
    FMetrics.Flush();
    Cycle(FRunning);
    FMetrics.Flush();
    Cycle(FRunning);
    FMetrics.Flush();
    ASSERT_EQ(FReports.size(), 3u);
    for (const std::string& report : FReports) {
        EXPECT_EQ(report.rfind("Cannot write the metrics file " + missing + ": ", 0), 0u) << report;
    }
    EXPECT_EQ(FMetrics.State().Cycles, 2u);
    // The directory comes back: the next cycle's file is there, complete.
    fs::create_directory(FDir / "missing");
    Cycle(FRunning);
    EXPECT_EQ(File(missing), metrics::MetricsExposition(FMetrics.State()));
    EXPECT_EQ(FReports.size(), 3u);
}

TEST_F(Metrics, WithoutAPathNothingIsWrittenOrCounted) {
    Start("");
    Cycle(FRunning);
    EXPECT_FALSE(FMetrics.Enabled());
    EXPECT_TRUE(FReports.empty());
    EXPECT_EQ(FMetrics.State().Cycles, 0u);
    EXPECT_TRUE(FMetrics.State().Hosts.empty());
    EXPECT_TRUE(fs::is_empty(FDir));
}

// A reload: kept hosts keep their figures under their new place in the
// list, a new host starts with none, a removed one leaves the file, and the
// cycle counters go on.
TEST_F(Metrics, AReloadKeepsTheFiguresOfKeptHostsOnly) {
    Start(FPath);
    Cycle(FRunning);
    settings::TNameValueList now;
    now.SetValue("dead", "10.0.0.2");
    now.SetValue("LO", "127.0.0.1");
    now.SetValue("after", "127.0.0.9");  // same label, another host: new
    FMetrics.Reload(FPath, now, {1, 0, std::nullopt}, [this](std::string_view text) { FReports.emplace_back(text); });
    const metrics::TMetricsState& state = FMetrics.State();
    ASSERT_EQ(state.Hosts.size(), 3u);
    EXPECT_EQ(state.Hosts[0].Unanswered, 2u);
    EXPECT_EQ(state.Hosts[1].Answered, 1u);
    EXPECT_EQ(state.Hosts[1].Labels, metrics::HostLabels("LO", "127.0.0.1"));
    EXPECT_FALSE(state.Hosts[2].Reached);
    EXPECT_EQ(state.Cycles, 1u);
    EXPECT_EQ(File(), metrics::MetricsExposition(state));
    EXPECT_EQ(File().find("no-such-host.invalid"), std::string::npos);
}

// Kept only for the status pages (no file): a reload keeps the tracking and
// the kept hosts' figures the same way, and still writes nothing.
TEST_F(Metrics, AReloadWithoutAFileKeepsTrackingForThePages) {
    FMetrics.Start("", FHosts, [this](std::string_view text) { FReports.emplace_back(text); }, true);
    Cycle(FRunning);
    settings::TNameValueList now;
    now.SetValue("dead", "10.0.0.2");
    now.SetValue("new", "127.0.0.5");
    FMetrics.Reload("", now, {1, std::nullopt}, [this](std::string_view text) { FReports.emplace_back(text); });
    ASSERT_EQ(FMetrics.State().Hosts.size(), 2u);
    EXPECT_EQ(FMetrics.State().Hosts[0].Unanswered, 2u);
    EXPECT_FALSE(FMetrics.State().Hosts[1].Reached);
    EXPECT_EQ(FMetrics.State().Cycles, 1u);
    Cycle(FRunning);
    EXPECT_EQ(FMetrics.State().Cycles, 2u);
    EXPECT_EQ(FMetrics.State().Hosts[0].Unanswered, 3u);
    EXPECT_TRUE(fs::is_empty(FDir));
    EXPECT_TRUE(FReports.empty());
}

// PingCount: each host's echoes are kept beside it and follow a kept host
// through a reload; without PingCount there is no room for them at all.
TEST_F(Metrics, EchoFiguresOnlyWithPingCountAndKeptThroughAReload) {
    FMetrics.Start("", FHosts, [this](std::string_view text) { FReports.emplace_back(text); }, true);
    FMetrics.BeginTurn(0);
    FMetrics.Echo(1500);
    EXPECT_TRUE(FMetrics.State().Echoes.empty());

    const std::string path = (FDir / "quality.prom").string();
    metrics::TMetrics quality;
    quality.ShowQuality(true);
    quality.Start(path, FHosts, [this](std::string_view text) { FReports.emplace_back(text); });
    ASSERT_EQ(quality.State().Echoes.size(), 4u);
    quality.BeginTurn(1);
    quality.Echo(1500);
    quality.Echo(std::nullopt);
    settings::TNameValueList now;
    now.SetValue("new", "127.0.0.5");
    now.SetValue("dead", "10.0.0.2");
    quality.Reload(path, now, {std::nullopt, 1}, [this](std::string_view text) { FReports.emplace_back(text); });
    const metrics::TMetricsState& state = quality.State();
    ASSERT_EQ(state.Echoes.size(), 2u);
    EXPECT_EQ(state.Echoes[0].Requests, 0u);
    EXPECT_EQ(state.Echoes[1].Requests, 2u);
    EXPECT_EQ(state.Echoes[1].Answered, 1u);
    quality.Flush();
    const std::string file = Contents(path);
    EXPECT_EQ(file, metrics::MetricsExposition(state));
    EXPECT_NE(file.find("korvane_echo_requests_total{name=\"dead\",host=\"10.0.0.2\"} 2\n"), std::string::npos);
    EXPECT_TRUE(FReports.empty());
}

}  // namespace
