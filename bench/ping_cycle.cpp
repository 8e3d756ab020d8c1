// One ping cycle over 1000 loopback hosts: the service's cycle (resolve,
// a socket per exchange, the reply test, a log line per reply written
// through to disk) against the minimal one-socket loop and against fping over
// the same list, all measured in this run; then the resident memory of the
// running service against fping's. Needs root for raw sockets.
#include "bench/minimal_echo.h"
#include "platform/LocalTime.h"
#include "service/Unit1.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Hosts = 1000;

std::vector<std::string> LoopbackHosts() {
    std::vector<std::string> hosts;
    for (int i = 0; i < Hosts; ++i) {
        hosts.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    }
    return hosts;
}

double CycleRate(const std::vector<std::string>& hosts, const fs::path& dir) {
    TKorvane service(nullptr);
    service.FLogDir = dir.string() + "/";
    service.FLogDetail = true;
    service.FPingRetryTimes = 1;
    service.FPingTimeout = 1000;
    service.FHosts = std::make_unique<TNameValueList>();
    service.FMessageTo = std::make_unique<TNameValueList>();
    for (std::size_t i = 0; i < hosts.size(); ++i) service.FHosts->SetValue("h" + std::to_string(i), hosts[i]);
    service.OpenLog();
    const auto start = Clock::now();
    service.Timer1Timer(nullptr);
    const std::chrono::duration<double> spent = Clock::now() - start;
    service.CloseLog();
    return static_cast<double>(hosts.size()) / spent.count();
}

struct Run {
    double seconds = 0;
    long maxRssKb = 0;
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
    return {spent.count(), usage.ru_maxrss};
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

// The cost of the metrics file: the same cycle with and without MetricsFile,
// alternating, the best of several runs of each.
namespace {

double CycleSeconds(const std::vector<std::string>& hosts, const fs::path& dir, const std::string& metricsFile) {
    TKorvane service(nullptr);
    service.FLogDir = dir.string() + "/";
    service.FPingRetryTimes = 1;
    service.FPingTimeout = 1000;
    service.FHosts = std::make_unique<TNameValueList>();
    service.FMessageTo = std::make_unique<TNameValueList>();
    for (std::size_t i = 0; i < hosts.size(); ++i) service.FHosts->SetValue("h" + std::to_string(i), hosts[i]);
    service.FMetrics.Start(metricsFile, *service.FHosts, [](std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
    service.OpenLog();
    service.FMetrics.Flush();  // the file of the start is written before the cycle begins
    const auto start = Clock::now();
    service.Timer1Timer(nullptr);
    const std::chrono::duration<double> spent = Clock::now() - start;
    service.CloseLog();
    return spent.count();
}

void PrintMetricsFileCost(const std::vector<std::string>& hosts, const fs::path& dir) {
    constexpr int Runs = 9;
    double without = 1e9;
    double with = 1e9;
    for (int run = 0; run < Runs; ++run) {
        without = std::min(without, CycleSeconds(hosts, dir, ""));
        with = std::min(with, CycleSeconds(hosts, dir, (dir / "korvane.prom").string()));
    }
    std::printf("cycle of %zu hosts without MetricsFile: %8.4f s (best of %d)\n", hosts.size(), without, Runs);
    std::printf("cycle of %zu hosts with MetricsFile:    %8.4f s (best of %d)\n", hosts.size(), with, Runs);
    std::printf("ratio with/without MetricsFile:      %10.3f\n", without > 0 ? with / without : 0.0);
}

}  // namespace

int main() {
    const auto hosts = LoopbackHosts();
    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;

    const double cycle = CycleRate(hosts, dir);
    const double minimal = MinimalEchoRate(hosts, Hosts);

    const fs::path list = dir / "hosts.txt";
    {
        std::ofstream out(list);
        for (const auto& h : hosts) out << h << "\n";
    }
    // fping paces its requests (-i, at least 1 ms between them): that is its
    // design, and part of what this compares.
    const Run fping = RunToEnd({"fping", "-q", "-c1", "-t1000", "-i1", "-f", list.string()});
    const double fpingRate = Hosts / fping.seconds;

    fs::create_directory(dir / "service");
    const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "korvane";
    const long serviceKb = ServiceRssKb(program, hosts, dir / "service");

    std::printf("cycle over %d loopback hosts:   %10.0f exchanges/s\n", Hosts, cycle);
    std::printf("minimal one-socket loop:         %10.0f exchanges/s\n", minimal);
    std::printf("fping -c1 -i1 over the same list: %9.0f exchanges/s\n", fpingRate);
    std::printf("ratio cycle/minimal:             %10.3f\n", minimal > 0 ? cycle / minimal : 0.0);
    std::printf("ratio cycle/fping:               %10.3f\n", fpingRate > 0 ? cycle / fpingRate : 0.0);
    std::printf("service peak resident memory:    %10ld KiB (first cycle of %d hosts done)\n", serviceKb, Hosts);
    std::printf("fping peak resident memory:      %10ld KiB\n", fping.maxRssKb);
    std::printf("ratio service/fping memory:      %10.3f\n",
                fping.maxRssKb > 0 ? static_cast<double>(serviceKb) / static_cast<double>(fping.maxRssKb) : 0.0);
    PrintMetricsFileCost(hosts, dir);
    fs::remove_all(dir);
    return 0;
}
