// SPDX-License-Identifier: MIT
// The concurrent cycle (Parallel) over 10,000 hosts in a network namespace of
// its own, against fping over the same list in the same run:
//  1. 10,000 hosts of which 500 are silent (routed into lo, where nothing
//     answers), PingTimeout=1000, PingRetryTimes=3, Parallel=1000, LogDetail
//     on: the cycle's wall time against `fping -r2 -t1000 -B1 -i0 -q` (the
//     same tries and time-out); the goal is 3 s, what the silent hosts'
//     time-outs make unavoidable, and its log is checked line for line
//     against the lines the sequential cycle writes for these answers.
//  2. 10,000 answering hosts: exchanges per second and CPU time per
//     exchange against `fping -c1 -q -i0 -t1000`, the log checked against
//     the sequential cycle's own run over the same list; then the peak
//     resident memory of the program itself (console mode, Parallel=1000)
//     against fping's.
// Needs root for raw sockets and the namespace.
#include "bench/loopback_hosts.h"
#include "bench/private_network.h"
#include "bench/program_run.h"
#include "bench/service_cycle.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Hosts = 10000;
constexpr int SilentEvery = 20;  // 500 of 10,000
constexpr int Parallel = 1000;

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// The log's texts with the stamps and round-trip times taken out.
std::vector<std::string> MaskedLog(const fs::path& dir) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    static const std::regex roundTrip(R"( time(=|<1)\d+ ms )");
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".LOG") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::regex_replace(std::regex_replace(line, stamp, ""), roundTrip, " time ms "));
        }
    }
    return lines;
}

// What the sequential cycle writes for these answers: a reply line per
// answering host, its sequence number counting every exchange before it;
// three failure lines per silent host.
std::vector<std::string> SequentialLines(const std::vector<std::string>& hosts, const std::vector<bool>& silent) {
    std::vector<std::string> lines;
    unsigned sequence = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        // Appended: GCC 12 at -O2 warns falsely (-Wrestrict) about "h" + to_string().
        std::string name = "h";
        name += std::to_string(i);
        if (silent[i]) {
            for (int t = 0; t < 3; ++t) lines.push_back("Ping Error " + name + "(" + hosts[i] + ") No Reply or Packet Lost.");
            sequence += 3;
        } else {
            lines.push_back(name + "(" + hosts[i] + "): bytes=72 time ms TTL=64 icmp_seq=" +
                            std::to_string(sequence++ & 0xFFFF));
        }
    }
    return lines;
}

TCycleSettings Concurrent(std::int32_t timeout, std::int32_t tries) {
    TCycleSettings settings;
    settings.PingTimeout = timeout;
    settings.PingRetryTimes = tries;
    settings.Parallel = Parallel;
    return settings;
}

long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

// The program itself, in console mode with Parallel, until its first cycle
// has written every host's line: its peak resident memory.
long ServiceRssKb(const fs::path& program, const std::vector<std::string>& hosts, const fs::path& dir) {
    std::ofstream ini(dir / "Korvane.ini");
    // 87903664 minutes wrap to a 512 ms timer.
    ini << "[Default]\nLogFilePath=.\nInterval=87903664\nLogDetail=True\nParallel=" << Parallel << "\n[Hosts]\n";
    for (std::size_t i = 0; i < hosts.size(); ++i) ini << "h" << i << "=" << hosts[i] << "\n";
    ini.close();
    const pid_t pid = StartConsoleService(program, dir);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (MaskedLog(dir).size() < hosts.size() + 13 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long hwm = StatusKb(pid, "VmHWM");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return hwm;
}

std::size_t FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

void PrintComparison(const char* what, const std::vector<std::string>& got, const std::vector<std::string>& want) {
    const std::size_t at = FirstDifference(got, want);
    if (at == got.size() && at == want.size()) {
        std::printf("%s: identical, %zu lines\n", what, got.size());
    } else {
        std::printf("%s: DIFFERS at line %zu of %zu/%zu: \"%s\" vs \"%s\"\n", what, at, got.size(), want.size(),
                    at < got.size() ? got[at].c_str() : "", at < want.size() ? want[at].c_str() : "");
    }
}

}  // namespace

int main() {
    if (!EnterPrivateNetwork()) return 1;
    // Silent hosts: routed into lo, where no local address takes them.
    if (std::system("ip route add 198.18.0.0/15 dev lo") != 0) return 1;
    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;

    const std::vector<std::string> answering = LoopbackHosts(Hosts);
    std::vector<std::string> mixed = answering;
    std::vector<bool> silent(Hosts, false);
    for (int i = SilentEvery - 1; i < Hosts; i += SilentEvery) {
        mixed[static_cast<std::size_t>(i)] = "198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        silent[static_cast<std::size_t>(i)] = true;
    }
    const auto writeList = [&dir](const char* name, const std::vector<std::string>& hosts) {
        std::ofstream out(dir / name);
        for (const auto& h : hosts) out << h << "\n";
        return (dir / name).string();
    };
    const std::string mixedList = writeList("mixed.txt", mixed);
    const std::string answeringList = writeList("answering.txt", answering);

    // 1. Silent hosts among them: wall time against fping with the same tries.
    fs::create_directory(dir / "warm-up");
    RunServiceCycle(answering, Concurrent(1000, 1), dir / "warm-up");
    fs::create_directory(dir / "mixed");
    const TCycleResult cycle = RunServiceCycle(mixed, Concurrent(1000, 3), dir / "mixed");
    const TProgramRun fpingMixed = RunToEnd({"fping", "-r2", "-t1000", "-B1", "-i0", "-q", "-f", mixedList});
    std::printf("%d hosts (%d silent), PingTimeout=1000, PingRetryTimes=3, Parallel=%d, LogDetail on\n", Hosts,
                Hosts / SilentEvery, Parallel);
    std::printf("concurrent cycle:                 %8.3f s  (%zu reply lines, %zu failure lines)\n", cycle.Seconds,
                cycle.ReplyLines, cycle.NoReplyLines);
    std::printf("fping -r2 -t1000 -B1 -i0 -q (exit %d): %8.3f s\n", fpingMixed.Status, fpingMixed.Seconds);
    std::printf("ratio cycle/fping:                %8.3f  (goal <= 1.0)\n", cycle.Seconds / fpingMixed.Seconds);
    std::printf("ratio cycle/3 s:                  %8.3f  (ideally <= 1.1)\n", cycle.Seconds / 3.0);
    PrintComparison("log against the sequential cycle's lines", MaskedLog(dir / "mixed"), SequentialLines(mixed, silent));

    // 2. Every host answers: throughput and CPU time against fping -i0.
    constexpr int Rounds = 5;
    double cycleSeconds = 0, cycleCpu = 0, fpingSeconds = 0, fpingCpu = 0;
    std::size_t replies = 0;
    int fpingStatus = 0;
    for (int round = 0; round < Rounds; ++round) {
        const fs::path logDir = dir / ("answering" + std::to_string(round));
        fs::create_directory(logDir);
        const double cpuBefore = SelfCpuSeconds();
        const TCycleResult run = RunServiceCycle(answering, Concurrent(1000, 1), logDir);
        cycleCpu += SelfCpuSeconds() - cpuBefore;
        cycleSeconds += run.Seconds;
        replies += run.ReplyLines;
        const TProgramRun fping = RunToEnd({"fping", "-c1", "-q", "-i0", "-t1000", "-f", answeringList});
        fpingSeconds += fping.Seconds;
        fpingCpu += fping.CpuSeconds;
        fpingStatus |= fping.Status;
    }
    const double exchanges = static_cast<double>(Hosts) * Rounds;
    std::printf("%d answering hosts, Parallel=%d, LogDetail on, %d rounds (%zu of %.0f answered)\n", Hosts, Parallel,
                Rounds, replies, exchanges);
    std::printf("concurrent cycle:                 %10.0f exchanges/s  %6.2f us CPU per exchange\n",
                exchanges / cycleSeconds, cycleCpu * 1e6 / exchanges);
    std::printf("fping -c1 -q -i0 (exit %d):        %10.0f exchanges/s  %6.2f us CPU per exchange\n", fpingStatus,
                exchanges / fpingSeconds, fpingCpu * 1e6 / exchanges);
    std::printf("ratio cycle/fping exchanges/s:    %8.3f  (goal > 1.0)\n",
                (exchanges / cycleSeconds) / (exchanges / fpingSeconds));
    std::printf("ratio cycle/fping CPU:            %8.3f  (goal < 1.0)\n", cycleCpu / fpingCpu);

    fs::create_directory(dir / "sequential");
    RunServiceCycle(answering, {}, dir / "sequential");
    fs::create_directory(dir / "concurrent");
    RunServiceCycle(answering, Concurrent(1000, 1), dir / "concurrent");
    PrintComparison("log against the sequential cycle's own run", MaskedLog(dir / "concurrent"),
                    MaskedLog(dir / "sequential"));

    fs::create_directory(dir / "service");
    const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "korvane";
    const long serviceKb = ServiceRssKb(program, answering, dir / "service");
    const TProgramRun fpingMemory = RunToEnd({"fping", "-c1", "-q", "-i0", "-t1000", "-f", answeringList});
    std::printf("program peak resident memory:     %8ld KiB (first cycle of %d hosts done)\n", serviceKb, Hosts);
    std::printf("fping peak resident memory:       %8ld KiB\n", fpingMemory.MaxRssKb);
    std::printf("ratio program/fping memory:       %8.3f  (goal <= 1.0)\n",
                fpingMemory.MaxRssKb > 0 ? static_cast<double>(serviceKb) / static_cast<double>(fpingMemory.MaxRssKb)
                                         : 0.0);
    fs::remove_all(dir);
    return 0;
}
