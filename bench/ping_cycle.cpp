// One ping cycle over 2000 loopback hosts with LogDetail on: the service's
// cycle against the minimal one-socket loop (per exchange) and against
// `fping -c1 -q -i0` (its fastest, as root) over the same list, all measured
// in this run in a network namespace of its own; then the resident memory of
// the running service against fping's. Needs root for raw sockets.
#include "bench/loopback_hosts.h"
#include "bench/minimal_echo.h"
#include "bench/private_network.h"
#include "bench/service_cycle.h"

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

struct Run {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Runs argv to its end; its wall time and peak resident memory.
Run RunToEnd(std::vector<std::string> argv) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> spent = Clock::now() - start;
    return {spent.count(), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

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
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "-console", static_cast<char*>(nullptr));
        _exit(127);
    }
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

    // Interleaved, so that a passing load on the machine touches all three.
    fs::create_directory(dir / "warm-up");
    RunServiceCycle(hosts, {}, dir / "warm-up");
    constexpr int Rounds = 3;
    double cycleSeconds = 0, minimalSeconds = 0, fpingSeconds = 0;
    std::size_t replies = 0;
    int fpingStatus = 0;
    for (int round = 0; round < Rounds; ++round) {
        const fs::path logDir = dir / ("cycle" + std::to_string(round));
        fs::create_directory(logDir);
        const TCycleResult cycle = RunServiceCycle(hosts, {}, logDir);
        cycleSeconds += cycle.Seconds;
        replies += cycle.ReplyLines;
        minimalSeconds += Hosts / MinimalEchoRate(hosts, Hosts);
        const Run fping = RunToEnd({"fping", "-c1", "-q", "-i0", "-t1000", "-f", list.string()});
        fpingSeconds += fping.seconds;
        fpingStatus |= fping.status;
    }
    const double exchanges = static_cast<double>(Hosts) * Rounds;
    const double cycleUs = cycleSeconds * 1e6 / exchanges;
    const double minimalUs = minimalSeconds * 1e6 / exchanges;
    const double fpingUs = fpingSeconds * 1e6 / exchanges;

    fs::create_directory(dir / "service");
    const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "korvane";
    const long serviceKb = ServiceRssKb(program, hosts, dir / "service");
    const Run fpingMemory = RunToEnd({"fping", "-c1", "-q", "-i0", "-t1000", "-f", list.string()});

    std::printf("%d loopback hosts, LogDetail on, %d rounds (%zu of %.0f answered)\n", Hosts, Rounds, replies,
                exchanges);
    std::printf("service cycle:                  %8.1f us per exchange\n", cycleUs);
    std::printf("minimal one-socket loop:        %8.1f us per exchange\n", minimalUs);
    std::printf("fping -c1 -q -i0 (exit %d):      %8.1f us per host\n", fpingStatus, fpingUs);
    std::printf("ratio cycle/minimal per exchange: %6.3f  (goal <= 2.0)\n", cycleUs / minimalUs);
    std::printf("ratio cycle/fping time:           %6.3f  (goal < 1.0)\n", cycleUs / fpingUs);
    std::printf("service peak resident memory:    %10ld KiB (first cycle of %d hosts done)\n", serviceKb, Hosts);
    std::printf("fping peak resident memory:      %10ld KiB\n", fpingMemory.maxRssKb);
    std::printf("ratio service/fping memory:      %10.3f\n",
                fpingMemory.maxRssKb > 0 ? static_cast<double>(serviceKb) / static_cast<double>(fpingMemory.maxRssKb)
                                         : 0.0);
    fs::remove_all(dir);
    return 0;
}
