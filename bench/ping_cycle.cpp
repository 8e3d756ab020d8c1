// SPDX-License-Identifier: MIT
// One ping cycle over 2000 loopback hosts with LogDetail on: the service's
// cycle against the minimal one-socket loop (per exchange) and against
// `fping -c1 -q -i0` (its fastest, as root) over the same list, all measured
// in this run in a network namespace of its own; then the resident memory of
// the running service against fping's. Needs root for raw sockets.
#include "bench/loopback_hosts.h"
#include "bench/minimal_echo.h"
#include "bench/private_network.h"
#include "bench/program_run.h"
#include "bench/service_cycle.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Hosts = 2000;

long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

std::size_t CountReplyLines(const fs::path& dir) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".LOG") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) count += line.find("bytes=") != std::string::npos;
    }
    return count;
}

// The service program itself, in console mode, until its first cycle over
// the list has ended: its peak resident memory.
long ServiceRssKb(const fs::path& program, const std::vector<std::string>& hosts, const fs::path& dir) {
    std::ofstream ini(dir / "Korvane.ini");
    // 87903664 minutes wrap to a 512 ms timer.
    ini << "[Default]\nLogFilePath=.\nInterval=87903664\nLogDetail=True\n[Hosts]\n";
    for (std::size_t i = 0; i < hosts.size(); ++i) ini << "h" << i << "=" << hosts[i] << "\n";
    ini.close();
    const pid_t pid = StartConsoleService(program, dir);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (CountReplyLines(dir) < hosts.size() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long hwm = StatusKb(pid, "VmHWM");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return hwm;
}

}  // namespace

namespace {

// The cost of the metrics file to the cycle: the same cycle with and without
// MetricsFile, interleaved in alternating order, the best of several rounds
// of each. The file of the start is written before the cycle is timed.
void PrintMetricsFileCost(const std::vector<std::string>& hosts, const fs::path& dir) {
    constexpr int Rounds = 9;
    const fs::path file = dir / "korvane.prom";
    TCycleSettings withMetrics;
    withMetrics.Prepare = [&file](service::TKorvane& service) {
        service.Metrics().Start(file.string(), service.Hosts(), [](std::string_view text) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        });
        service.Metrics().Flush();
    };
    double without = 1e9, with = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        for (const bool metrics : {round % 2 == 0, round % 2 != 0}) {
            const fs::path logDir = dir / ("metrics" + std::to_string(round) + (metrics ? "on" : "off"));
            fs::create_directory(logDir);
            double& best = metrics ? with : without;
            best = std::min(best, RunServiceCycle(hosts, metrics ? withMetrics : TCycleSettings{}, logDir).Seconds);
        }
    }
    std::printf("cycle without MetricsFile:       %8.1f ms (best of %d)\n", without * 1e3, Rounds);
    std::printf("cycle with MetricsFile:          %8.1f ms (best of %d)\n", with * 1e3, Rounds);
    std::printf("ratio with/without MetricsFile:    %6.3f\n", without > 0 ? with / without : 0.0);
}

}  // namespace

int main() {
    if (!EnterPrivateNetwork()) return 1;
    const auto hosts = LoopbackHosts(Hosts);
    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    const fs::path list = dir / "hosts.txt";
    {
        std::ofstream out(list);
        for (const auto& h : hosts) out << h << "\n";
    }

    // Interleaved, so that a passing load on the machine touches all three;
    // the ratios are taken round by round, each from measurements made back
    // to back, and their median is the result: one disturbed round moves it
    // no further than to its neighbour. The cycle and the minimal loop take
    // turns at going first, so that neither always finds the caches as the
    // other left them. A round takes a few tens of milliseconds.
    fs::create_directory(dir / "warm-up");
    RunServiceCycle(hosts, {}, dir / "warm-up");
    constexpr int Rounds = 15;
    double cycleSeconds = 0, minimalSeconds = 0, fpingSeconds = 0;
    std::vector<double> toMinimal, toFping;
    std::size_t replies = 0;
    int fpingStatus = 0;
    for (int round = 0; round < Rounds; ++round) {
        const fs::path logDir = dir / ("cycle" + std::to_string(round));
        fs::create_directory(logDir);
        const bool minimalFirst = round % 2 != 0;
        const double minimalBefore = minimalFirst ? Hosts / MinimalEchoRate(hosts, Hosts) : 0.0;
        const TCycleResult cycle = RunServiceCycle(hosts, {}, logDir);
        const double minimal = minimalFirst ? minimalBefore : Hosts / MinimalEchoRate(hosts, Hosts);
        const TProgramRun fping = RunToEnd({"fping", "-c1", "-q", "-i0", "-t1000", "-f", list.string()});
        cycleSeconds += cycle.Seconds;
        minimalSeconds += minimal;
        fpingSeconds += fping.Seconds;
        replies += cycle.ReplyLines;
        fpingStatus |= fping.Status;
        toMinimal.push_back(cycle.Seconds / minimal);
        toFping.push_back(cycle.Seconds / fping.Seconds);
    }
    const double exchanges = static_cast<double>(Hosts) * Rounds;
    const double cycleUs = cycleSeconds * 1e6 / exchanges;
    const double minimalUs = minimalSeconds * 1e6 / exchanges;
    const double fpingUs = fpingSeconds * 1e6 / exchanges;
    std::sort(toMinimal.begin(), toMinimal.end());
    std::sort(toFping.begin(), toFping.end());

    fs::create_directory(dir / "service");
    const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "korvane";
    const long serviceKb = ServiceRssKb(program, hosts, dir / "service");
    const TProgramRun fpingMemory = RunToEnd({"fping", "-c1", "-q", "-i0", "-t1000", "-f", list.string()});

    std::printf("%d loopback hosts, LogDetail on, %d rounds (%zu of %.0f answered)\n", Hosts, Rounds, replies,
                exchanges);
    std::printf("service cycle:                  %8.1f us per exchange (mean)\n", cycleUs);
    std::printf("minimal one-socket loop:        %8.1f us per exchange (mean)\n", minimalUs);
    std::printf("fping -c1 -q -i0 (exit %d):      %8.1f us per host (mean)\n", fpingStatus, fpingUs);
    std::printf("ratio cycle/minimal per exchange: %6.3f  (goal <= 2.0; median of rounds, %.3f..%.3f; of means %.3f)\n",
                toMinimal[Rounds / 2], toMinimal.front(), toMinimal.back(), cycleUs / minimalUs);
    std::printf("ratio cycle/fping time:           %6.3f  (goal < 1.0; median of rounds, %.3f..%.3f; of means %.3f)\n",
                toFping[Rounds / 2], toFping.front(), toFping.back(), cycleUs / fpingUs);
    std::printf("service peak resident memory:    %10ld KiB (first cycle of %d hosts done)\n", serviceKb, Hosts);
    std::printf("fping peak resident memory:      %10ld KiB\n", fpingMemory.MaxRssKb);
    std::printf("ratio service/fping memory:      %10.3f\n",
                fpingMemory.MaxRssKb > 0 ? static_cast<double>(serviceKb) / static_cast<double>(fpingMemory.MaxRssKb)
                                         : 0.0);
    PrintMetricsFileCost(hosts, dir);
    fs::remove_all(dir);
    return 0;
}
