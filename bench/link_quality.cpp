// SPDX-License-Identifier: MIT
// Link quality (PingCount) against fping, side by side in one run, in a
// network namespace of its own:
//   accuracy: 4 loopback hosts behind a responder of the tests' own that
//     answers 5 ms late with +/-1 ms of jitter and drops 1 request in 25,
//     the same delay and drop at the same echo of each program's series;
//     100 echoes 20 ms apart per host, by the sequential and by the
//     concurrent cycle, against `fping -C 100` over the same hosts at the
//     same time. Each program's figures are set against those of its own
//     echoes on the wire (bench/wire_capture.h): the responder is a process
//     the machine may run late, and then its lateness is the wire's.
//     Goals: median within 0.05 ms, average within 0.3 ms, loss within 2
//     points, jitter within 10 %; fping's differences are shown beside.
//   cost: 10,000 loopback hosts x 20 echoes, PingSpacing=1000,
//     Parallel=1000, against `fping -C 20 -p 1000 -i 0 -q` over the same
//     list (two fping processes of 5,000 hosts each: one runs out of
//     sequence numbers): wall time (goal: within 5 % of the 20 s the spacing makes
//     unavoidable), CPU time and peak resident memory (goal: below fping's).
// Needs root (raw sockets, a namespace); the responder is native
// (bench/echo_responder.h), so that the figures measure the program.
// `bench_link_quality accuracy` or `... cost` runs one part alone.
#include "bench/echo_responder.h"
#include "bench/wire_capture.h"
#include "bench/private_network.h"
#include "bench/program_run.h"
#include "service/Unit1.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void SetEchoIgnore(bool ignore) {
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << (ignore ? "1" : "0");
}

// The responder (bench/echo_responder.h), started and awaited until it listens.
pid_t StartResponder(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        bench::RunEchoResponder(bench::ParseResponderArgs(args), fds[1]);
    }
    close(fds[1]);
    char ready[16] = {};
    ssize_t got = 0;
    do {
        got = read(fds[0], ready, sizeof ready - 1);
    } while (got < 0 && errno == EINTR);
    // The pipe stays open while the responder lives: it may write again.
    if (got <= 0 || std::strncmp(ready, "ready", 5) != 0) std::fprintf(stderr, "responder did not start\n");
    return pid;
}

struct TServiceRun {
    std::vector<quality::TEchoStatistics> Statistics;
    double Seconds = 0;
    double CpuSeconds = 0;
};

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// One cycle of the service object over hosts, with PingCount.
TServiceRun RunService(const std::vector<std::string>& hosts, std::int32_t count, std::int32_t spacing,
                       std::int32_t parallel) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvane-lq-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TServiceRun run;
    {
        service::TKorvane service(nullptr);
        settings::TSettings settings;
        settings.Log.Dir = dir.string() + "/";
        settings.PingTimeout = 1000;
        settings.PingRetryTimes = 1;
        settings.PingCount = count;
        settings.PingSpacing = spacing;
        settings.Parallel = parallel;
        for (std::size_t i = 0; i < hosts.size(); ++i) settings.Hosts.SetValue("h" + std::to_string(i), hosts[i]);
        // PingCount above 1: a room for each host's statistics, the default
        // limits for each.
        service.ApplySettings(std::move(settings));
        service.ActivityLog().Open();
        const double cpu = SelfCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        service.Timer1Timer(nullptr);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        run.CpuSeconds = SelfCpuSeconds() - cpu;
        run.Seconds = spent.count();
        service.ActivityLog().Close();
        run.Statistics.assign(service.HostStatistics().begin(), service.HostStatistics().end());
    }
    std::filesystem::remove_all(dir);
    return run;
}

struct TFpingCounts {
    pid_t Pid = -1;  // its echoes' identifier is its process id
    // Per host, every echo's round trip in microseconds, or nothing.
    std::map<std::string, std::vector<std::optional<std::int64_t>>> RoundTrips;
};

// fping -C, its report read from its output.
TFpingCounts RunFpingCounts(std::vector<std::string> argv) {
    TFpingCounts result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    std::fflush(stdout);
    result.Pid = fork();
    if (result.Pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[65536];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
        std::istringstream in(line);
        std::string host, colon, value;
        if (!(in >> host >> colon) || colon != ":") continue;
        auto& rtts = result.RoundTrips[host];
        while (in >> value) {
            if (value == "-") {
                rtts.emplace_back(std::nullopt);
            } else {
                rtts.emplace_back(static_cast<std::int64_t>(std::llround(std::stod(value) * 1000.0)));
            }
        }
    }
    if (out != nullptr) std::fclose(out);
    waitpid(result.Pid, nullptr, 0);
    return result;
}

bool Within(double a, double b, double limit) { return std::fabs(a - b) <= limit; }

void Row(const char* who, const std::string& host, const quality::TEchoStatistics& s) {
    std::printf("%-22s %-10s %8.2f %8.3f %8.3f %8.3f %8.3f\n", who, host.c_str(), s.LossPercent(), s.MedianUs / 1000,
                s.AvgUs / 1000, s.JitterUs / 1000, s.MdevUs / 1000);
}

// A program's figures against those of its own echoes on the wire.
bool Compare(const char* who, const quality::TEchoStatistics& shown, const quality::TEchoStatistics& wire) {
    const bool ok = Within(shown.MedianUs, wire.MedianUs, 50) && Within(shown.AvgUs, wire.AvgUs, 300) &&
                    Within(shown.LossPercent(), wire.LossPercent(), 2) &&
                    Within(shown.JitterUs, wire.JitterUs, 0.1 * wire.JitterUs);
    std::printf("  %-8s - wire: median %+.3f ms, avg %+.3f ms, loss %+.2f points, jitter ratio %.3f: %s\n", who,
                (shown.MedianUs - wire.MedianUs) / 1000, (shown.AvgUs - wire.AvgUs) / 1000,
                shown.LossPercent() - wire.LossPercent(), wire.JitterUs > 0 ? shown.JitterUs / wire.JitterUs : 0.0,
                ok ? "within goals" : "MISSED");
    return ok;
}

int Accuracy() {
    constexpr std::int32_t Count = 100;
    constexpr std::int32_t Spacing = 20;
    const std::vector<std::string> hosts{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    SetEchoIgnore(true);
    int failures = 0;
    std::printf("accuracy: %zu hosts x %d echoes, %d ms apart; responder 5 ms +/-1 ms, 4 %% loss\n", hosts.size(),
                Count, Spacing);
    std::printf("each program against the kernel's stamps of its own echoes (\"wire\"); goals for korvane: median\n"
                "within 0.05 ms, average within 0.3 ms, loss within 2 points, jitter within 10 %%\n");
    std::printf("%-22s %-10s %8s %8s %8s %8s %8s\n", "run", "host", "loss %", "median", "avg", "jitter", "mdev");
    for (const std::int32_t parallel : {1, 4}) {
        // fping runs at the same time over the same hosts, so that both see
        // the same load and the same responder; spaced to last as long.
        const std::int32_t period = parallel == 1 ? Spacing * static_cast<std::int32_t>(hosts.size()) : Spacing;
        std::vector<std::string> command{"fping", "-C", std::to_string(Count), "-p", std::to_string(period), "-q",
                                         "-t", "1000"};
        command.insert(command.end(), hosts.begin(), hosts.end());
        bench::TWireCapture capture;
        if (!capture.Ok()) return failures + 1;
        // A responder of its own for each pair of runs: each series starts
        // at the first delay and drop of its stream, so the two programs'
        // n-th echoes to a host meet the same delay or the same drop, as
        // far as the machine runs the responder in time.
        const pid_t responder = StartResponder({"1", "--delay", "5", "--jitter", "1", "--per-stream", "--drop",
                                                "0000000000001000000000000"});
        TFpingCounts fping;
        std::thread peer([&] { fping = RunFpingCounts(command); });
        const TServiceRun run = RunService(hosts, Count, Spacing, parallel);
        peer.join();
        kill(responder, SIGTERM);
        waitpid(responder, nullptr, 0);
        const auto wire = capture.Streams(1'000'000);
        const auto fpingIdentifier = static_cast<std::uint16_t>(fping.Pid & 0xFFFF);
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const auto found = fping.RoundTrips.find(hosts[i]);
            in_addr address{};
            inet_pton(AF_INET, hosts[i].c_str(), &address);
            // The host's two streams on the wire: fping's by its identifier,
            // the other one is ours.
            const std::vector<std::optional<std::int64_t>>* theirWire = nullptr;
            const std::vector<std::optional<std::int64_t>>* ourWire = nullptr;
            std::size_t streams = 0;
            for (const auto& [key, trips] : wire) {
                if (key.Destination != address.s_addr) continue;
                ++streams;
                (key.Identifier == fpingIdentifier ? theirWire : ourWire) = &trips;
            }
            if (found == fping.RoundTrips.end() || theirWire == nullptr || ourWire == nullptr || streams != 2) {
                std::printf("%s: fping's report or the two streams on the wire missing (%zu streams)\n",
                            hosts[i].c_str(), streams);
                ++failures;
                continue;
            }
            const quality::TEchoStatistics& ours = run.Statistics[i];
            const quality::TEchoStatistics ourTruth = quality::EchoStatistics(*ourWire);
            const quality::TEchoStatistics theirs = quality::EchoStatistics(found->second);
            const quality::TEchoStatistics theirTruth = quality::EchoStatistics(*theirWire);
            Row(parallel == 1 ? "korvane sequential" : "korvane Parallel=4", hosts[i], ours);
            Row("  its echoes, wire", hosts[i], ourTruth);
            Row("fping -C", hosts[i], theirs);
            Row("  its echoes, wire", hosts[i], theirTruth);
            if (!Compare("korvane", ours, ourTruth)) ++failures;
            Compare("fping", theirs, theirTruth);
        }
    }
    SetEchoIgnore(false);
    return failures;
}

int Cost() {
    constexpr std::int32_t Count = 20;
    constexpr std::size_t Hosts = 10000;
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < Hosts; ++i) {
        hosts.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    }
    // fping keeps every sequence number for 10 s and has 65,535 of them:
    // 10,000 hosts at one echo a second each are beyond one process, so two
    // run side by side over half the list each, and their costs add up.
    std::vector<std::filesystem::path> lists;
    for (std::size_t half = 0; half < 2; ++half) {
        lists.push_back(std::filesystem::temp_directory_path() /
                        ("korvane-lq-hosts-" + std::to_string(getpid()) + "-" + std::to_string(half)));
        std::ofstream out(lists.back());
        for (std::size_t i = half; i < hosts.size(); i += 2) out << hosts[i] << "\n";
    }
    std::printf("cost: %zu hosts x %d echoes, 1000 ms apart\n", Hosts, Count);
    const TServiceRun ours = RunService(hosts, Count, 1000, 1000);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::size_t received = 0, sent = 0;
    for (const quality::TEchoStatistics& s : ours.Statistics) received += s.Received, sent += s.Sent;
    TProgramRun runs[2];
    {
        std::vector<std::thread> peers;
        for (std::size_t half = 0; half < 2; ++half) {
            peers.emplace_back([&, half] {
                runs[half] = RunToEnd({"fping", "-C", std::to_string(Count), "-p", "1000", "-i", "0", "-q", "-t",
                                       "1000", "-f", lists[half].string()});
            });
        }
        for (std::thread& peer : peers) peer.join();
    }
    for (const auto& list : lists) std::filesystem::remove(list);
    TProgramRun fping;
    fping.Seconds = std::max(runs[0].Seconds, runs[1].Seconds);
    fping.CpuSeconds = runs[0].CpuSeconds + runs[1].CpuSeconds;
    fping.MaxRssKb = runs[0].MaxRssKb + runs[1].MaxRssKb;
    fping.Status = runs[0].Status | runs[1].Status;
    std::printf("korvane Parallel=1000:  wall %7.2f s (%.1f %% over 20 s), CPU %6.2f s, peak RSS %8ld KiB, %zu/%zu answered\n",
                ours.Seconds, (ours.Seconds / 20.0 - 1) * 100, ours.CpuSeconds, self.ru_maxrss, received, sent);
    std::printf("2 x fping -C 20 -p 1000 -i 0 -q (exit %d): wall %7.2f s, CPU %6.2f s, peak RSS %8ld KiB\n", fping.Status,
                fping.Seconds, fping.CpuSeconds, fping.MaxRssKb);
    std::printf("ratio korvane/fping: wall %.3f, CPU %.3f, memory %.3f\n", ours.Seconds / fping.Seconds,
                fping.CpuSeconds > 0 ? ours.CpuSeconds / fping.CpuSeconds : 0.0,
                fping.MaxRssKb > 0 ? static_cast<double>(self.ru_maxrss) / static_cast<double>(fping.MaxRssKb) : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!EnterPrivateNetwork()) return 1;
    const std::string part = argc > 1 ? argv[1] : "";
    int failures = 0;
    if (part.empty() || part == "accuracy") failures += Accuracy();
    if (part.empty() || part == "cost") failures += Cost();
    return failures == 0 ? 0 : 1;
}
