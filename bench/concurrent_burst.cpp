// SPDX-License-Identifier: MIT
// The concurrent cycle at its largest, read from a real Korvane.ini by the
// program file itself (console mode), in a network namespace of its own:
// 10,000 loopback hosts with Parallel=10000, every reply a burst into the
// socket's queue as fast as the requests go out. Printed per cycle: its wall
// time (from the log's first host line to its last, by the clock of this
// process watching the log), the datagrams the kernel dropped on the
// program's raw sockets (/proc/net/raw) and the false verdicts ("No Reply"
// for a host that always answers); both should be 0. Against it, in the
// same run, fping -c1 -q -i0 -t1000 over the same list.
// Needs root for raw sockets and the namespace.
#include "bench/loopback_hosts.h"
#include "bench/private_network.h"
#include "bench/program_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Hosts = 10000;
constexpr int Cycles = 3;

struct TLogCount {
    std::size_t Replies = 0;
    std::size_t NoReplies = 0;
};

TLogCount CountLog(const fs::path& dir) {
    TLogCount count;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".LOG") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.find("): bytes=") != std::string::npos) ++count.Replies;
            if (line.find(" No Reply or Packet Lost.") != std::string::npos) ++count.NoReplies;
        }
    }
    return count;
}

// The drops column of the program's raw sockets.
long SocketDrops(pid_t pid) {
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    long drops = 0;
    for (const char* table : {"raw", "raw6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::size_t at = 0;
            while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
                const std::size_t end = line.find(' ', at);
                fields.push_back(line.substr(at, end - at));
                at = end;
            }
            if (fields.size() > 12 && inodes.count(fields[9]) != 0) drops += std::stol(fields.back());
        }
    }
    return drops;
}

}  // namespace

int main() {
    if (!EnterPrivateNetwork()) return 1;
    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    const std::vector<std::string> hosts = LoopbackHosts(Hosts);
    {
        std::ofstream ini(dir / "Korvane.ini");
        // 87903664 minutes wrap to a 512 ms timer.
        ini << "[Default]\nLogFilePath=.\nInterval=87903664\nLogDetail=True\nParallel=" << Hosts << "\n[Hosts]\n";
        for (std::size_t i = 0; i < hosts.size(); ++i) ini << "h" << i << "=" << hosts[i] << "\n";
    }
    {
        std::ofstream list(dir / "hosts.txt");
        for (const auto& h : hosts) list << h << "\n";
    }

    const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "korvane";
    const pid_t pid = StartConsoleService(program, dir);
    std::vector<double> seconds;
    std::size_t seen = 0;
    Clock::time_point begun{};
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (seconds.size() < Cycles && Clock::now() < deadline) {
        const TLogCount count = CountLog(dir);
        const std::size_t lines = count.Replies + count.NoReplies;
        if (lines > seen && lines % Hosts != 0 && begun == Clock::time_point{}) begun = Clock::now();
        if (lines / Hosts > seconds.size() && begun != Clock::time_point{}) {
            seconds.push_back(std::chrono::duration<double>(Clock::now() - begun).count());
            begun = Clock::time_point{};
        }
        seen = lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const long drops = SocketDrops(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const TLogCount count = CountLog(dir);
    const TProgramRun fping = RunToEnd({"fping", "-c1", "-q", "-i0", "-t1000", "-f", (dir / "hosts.txt").string()});

    double best = 0;
    for (const double s : seconds) best = best == 0 ? s : std::min(best, s);
    std::printf("%d loopback hosts from Korvane.ini, Parallel=%d, LogDetail on, %zu cycles\n", Hosts, Hosts,
                seconds.size());
    for (std::size_t i = 0; i < seconds.size(); ++i) std::printf("cycle %zu:                          %8.3f s\n", i + 1, seconds[i]);
    std::printf("kernel drops on the program's sockets: %ld  (goal 0)\n", drops);
    std::printf("false verdicts (No Reply lines):  %zu  (goal 0; %zu reply lines)\n", count.NoReplies, count.Replies);
    std::printf("fping -c1 -q -i0 -t1000 (exit %d): %8.3f s\n", fping.Status, fping.Seconds);
    std::printf("ratio best cycle/fping:           %8.3f\n", fping.Seconds > 0 ? best / fping.Seconds : 0.0);
    fs::remove_all(dir);
    return 0;
}
