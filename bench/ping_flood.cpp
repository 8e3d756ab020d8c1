// SPDX-License-Identifier: MIT
// The service's cycle over 2000 loopback hosts (LogDetail on) with and
// without a foreign ICMP flood on loopback, in turns within this run and in a
// network namespace of its own: exchanges per second flooded against
// unflooded, and the "No Reply" lines the flooded cycles logged (every host
// answers, so each one would be false). Needs root for raw sockets.
// Usage: bench_ping_flood [flood packets/s] [rounds]
#include "bench/loopback_flood.h"
#include "bench/loopback_hosts.h"
#include "bench/private_network.h"
#include "bench/service_cycle.h"
#include "platform/Ticks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char* argv[]) {
    const double floodRate = argc > 1 ? std::atof(argv[1]) : 150000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    constexpr int Hosts = 2000;
    if (!EnterPrivateNetwork()) return 1;
    const auto hosts = LoopbackHosts(Hosts);
    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    const auto ownIdentifier = static_cast<std::uint16_t>(platform::GetCurrentProcessId() & 0xFFFF);

    fs::create_directory(dir / "warm-up");
    RunServiceCycle(hosts, {}, dir / "warm-up");
    TCycleResult quiet, flooded;
    std::uint64_t floodPackets = 0;
    double floodSeconds = 0;
    const auto add = [](TCycleResult& sum, const TCycleResult& one) {
        sum.Exchanges += one.Exchanges;
        sum.Seconds += one.Seconds;
        sum.ReplyLines += one.ReplyLines;
        sum.NoReplyLines += one.NoReplyLines;
    };
    for (int round = 0; round < rounds; ++round) {
        const fs::path quietDir = dir / ("quiet" + std::to_string(round));
        const fs::path floodDir = dir / ("flood" + std::to_string(round));
        fs::create_directory(quietDir);
        fs::create_directory(floodDir);
        add(quiet, RunServiceCycle(hosts, {}, quietDir));
        // At most a minute and the packets of a minute, whatever happens.
        TLoopbackFlood flood(ownIdentifier, hosts, floodRate, 60.0, static_cast<std::uint64_t>(floodRate * 60));
        if (!flood.Running()) {
            std::fprintf(stderr, "the flood generator could not start\n");
            return 1;
        }
        add(flooded, RunServiceCycle(hosts, {}, floodDir));
        const TLoopbackFlood::TCount count = flood.Stop();
        floodPackets += count.Packets;
        floodSeconds += count.Seconds;
    }
    fs::remove_all(dir);

    const double floodPps = floodSeconds > 0 ? static_cast<double>(floodPackets) / floodSeconds : 0.0;
    std::printf("%d loopback hosts, LogDetail on, %d rounds; flood asked %.0f, sent %.0f foreign packets/s\n", Hosts,
                rounds, floodRate, floodPps);
    std::printf("  (3/4 echo requests with other identifiers, each answered by the kernel; 1/4 forged unreachables)\n");
    std::printf("unflooded: %8.0f exchanges/s, %zu of %zu answered, %zu \"No Reply\" lines\n", quiet.Rate(),
                quiet.ReplyLines, quiet.Exchanges, quiet.NoReplyLines);
    std::printf("flooded:   %8.0f exchanges/s, %zu of %zu answered, %zu \"No Reply\" lines (goal 0)\n", flooded.Rate(),
                flooded.ReplyLines, flooded.Exchanges, flooded.NoReplyLines);
    std::printf("ratio flooded/unflooded rate: %6.3f  (goal >= 0.5)\n",
                quiet.Rate() > 0 ? flooded.Rate() / quiet.Rate() : 0.0);
    return 0;
}
