// SPDX-License-Identifier: MIT
// Whatever a cycle throws, monitoring goes on: the faults are injected
// through allocations that fail on demand (FailingAllocation.h) and through
// the local clock that every log line reads, on a real service object that
// pings 127.0.0.1 through the main loop's guard, as the main loop runs it.
#include "FailingAllocation.h"
#include "platform/ExceptionText.h"
#include "platform/LocalTime.h"
#include "platform/MainLoop.h"
#include "platform/MainThreadExceptions.h"
#include "service/Unit1.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using service::TKorvane;

const std::string Reply = "lo(127.0.0.1): bytes=";

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    const std::string stamp = "2024-01-31 10:20:30 ";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at + stamp.size(), end - at - stamp.size()));
        at = end + 2;
    }
    return lines;
}

class CycleFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "raw sockets need root";
        std::setlocale(LC_TIME, "C");
        char pattern[] = "/tmp/korvane-faults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        // The clock throws what Throw holds on its next call, once.
        platform::SetLocalClockForTesting([this] {
            if (Throw) {
                const std::function<void()> thrower = std::move(Throw);
                Throw = nullptr;
                thrower();
            }
            return platform::TLocalDateTime{2024, 1, 31, 10, 20, 30};
        });
        platform::SetMainThreadExceptionHandler([this](const std::exception& e) { Events.push_back(e.what()); });
        Service = std::make_unique<TKorvane>(nullptr);
        settings::TSettings settings;
        settings.Log.Dir = Dir.string() + "/";
        settings.Hosts.SetValue("lo", "127.0.0.1");
        settings.PingRetryTimes = 1;
        settings.PingTimeout = 2000;
        settings.LogDetail = true;
        settings.IntervalMs = 3600000;
        Service->ApplySettings(std::move(settings));
        Service->ActivityLog().Open();
        Service->Metrics().Start((Dir / "korvane.prom").string(), Service->Hosts(), [this](std::string_view text) {
            std::lock_guard lock(ReportsMutex);
            Reports.emplace_back(text);
        });
    }

    void TearDown() override {
        cycle_faults::Clear();
        if (!Service) return;
        Service->ActivityLog().Close();
        Service.reset();
        platform::SetMainThreadExceptionHandler(nullptr);
        platform::SetLocalClockForTesting({});
        fs::remove_all(Dir);
    }

    // One cycle as the main loop runs it, with the timer disarmed before.
    void Cycle(const std::function<void()>& arm = [] {}) {
        const std::function<void()> tick = [this] { Service->Timer1Timer(nullptr); };
        Service->Timer1->SetEnabled(false);
        arm();
        platform::RunGuarded(tick);
        cycle_faults::FailOnThisThread(0);
        // A failure armed for the metrics writer is taken by its write.
        Service->Metrics().Flush();
        cycle_faults::Clear();
    }

    std::vector<std::string> Log() const { return Lines(Dir / "Korvane20240131.LOG"); }

    std::string MetricsFile() {
        Service->Metrics().Flush();
        std::ifstream in(Dir / "korvane.prom", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path Dir;
    std::unique_ptr<TKorvane> Service;
    std::function<void()> Throw;
    std::vector<std::string> Events;
    std::mutex ReportsMutex;
    std::vector<std::string> Reports;
};

struct Fault {
    const char* name;
    std::function<void()> arm;  // set up before the faulty cycle
    // The texts of the cycle's error: the log's line, or the event log's
    // entry where the log could not take it; empty: none can be made.
    std::vector<std::string> said;
    bool writerFails = false;  // the metrics writer reports a failed write
};

TEST_F(CycleFaults, EveryFaultEndsItsCycleAndTheNextCycleRuns) {
    const std::string noMemory = std::bad_alloc().what();
    const std::string systemError = std::system_error(EIO, std::generic_category(), "clock").what();
    const Fault faults[] = {
        {"no memory once", [] { cycle_faults::FailOnThisThread(1); }, {noMemory}},
        // The second failure hits the line that tells of the first.
        {"no memory twice", [] { cycle_faults::FailOnThisThread(2); }, {noMemory}},
        // Also the metrics' end of the cycle, the re-arming and every report.
        {"no memory for the whole cycle", [] { cycle_faults::FailOnThisThread(cycle_faults::Every); }, {}},
        {"no memory in the metrics writer", [] { cycle_faults::FailOnOtherThreads(1); }, {}, true},
        {"a system error",
         [this] { Throw = [] { throw std::system_error(EIO, std::generic_category(), "clock"); }; },
         {systemError}},
        {"an object of no exception type", [this] { Throw = [] { throw 42; }; },
         {std::string(platform::UnknownExceptionText)}},
    };
    std::uint64_t cycles = 0;
    std::uint64_t errors = 0;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const std::size_t logged = Log().size();
        Events.clear();
        Cycle(fault.arm);
        EXPECT_TRUE(Service->Timer1->Enabled()) << "the timer is armed again";
        const std::vector<std::string> log = Log();
        std::vector<std::string> said(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end());
        said.insert(said.end(), Events.begin(), Events.end());
        if (fault.writerFails) {
            EXPECT_EQ(said.size(), 1u);
            EXPECT_TRUE(said.at(0).starts_with(Reply)) << said.at(0);
        } else {
            EXPECT_LE(said.size(), 1u);
            if (!fault.said.empty()) {
                EXPECT_EQ(said, fault.said);
            }
            ++errors;
        }
        ++cycles;
        EXPECT_EQ(Service->Metrics().State().Cycles, cycles);
        EXPECT_EQ(Service->Metrics().State().CycleErrors, errors);
        const std::string file = MetricsFile();
        {
            std::lock_guard lock(ReportsMutex);
            if (fault.writerFails) {
                ASSERT_EQ(Reports.size(), 1u);
                EXPECT_EQ(Reports[0], "Cannot write the metrics file " + (Dir / "korvane.prom").string() + ": " + noMemory);
            } else {
                EXPECT_TRUE(Reports.empty()) << Reports.front();
            }
            Reports.clear();
        }

        // The next cycle runs as any other, and the file shows it.
        const std::size_t before = Log().size();
        Cycle();
        ++cycles;
        EXPECT_TRUE(Service->Timer1->Enabled());
        ASSERT_EQ(Log().size(), before + 1);
        EXPECT_TRUE(Log().back().starts_with(Reply)) << Log().back();
        EXPECT_NE(MetricsFile().find("korvane_cycles_total " + std::to_string(cycles) + "\n"), std::string::npos);
    }
}

}  // namespace
