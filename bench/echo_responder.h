// SPDX-License-Identifier: MIT
#pragma once
// The tests' echo responder (tests/integration/icmp_responder.py) in native
// code, for the benchmarks: a Python responder's own scheduling shows in
// the round trips a benchmark compares, a native one's far less. The same
// arguments and behaviour: answers every EVERY-th echo request from the
// address asked, DELAY ms (+/- JITTER, a fixed pseudo-random sequence)
// after it came, dropping request i where the pattern's character at i
// modulo its length is '1' (i counted from 0, or the request's sequence
// number with --by-sequence). Runs in a child process; prints "ready" on
// the given descriptor once listening.
//
// --per-stream (native only): i counts the requests of each stream (source,
// destination and identifier) apart, and the jitter is drawn from i and the
// destination instead of from one sequence for all. Two programs pinging
// the same hosts at once then see the same delays and the same drops at
// the same echo of their series, so that their figures differ only by how
// each measures, not by which random delays each happened to get.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <queue>
#include <random>
#include <string>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace bench {

struct TResponderSettings {
    int Every = 1;
    double DelayMs = 0;
    double JitterMs = 0;
    std::string Drop;
    bool BySequence = false;
    bool PerStream = false;
};

inline TResponderSettings ParseResponderArgs(const std::vector<std::string>& args) {
    TResponderSettings settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == "--delay" && more) {
            settings.DelayMs = std::atof(args[++i].c_str());
        } else if (a == "--jitter" && more) {
            settings.JitterMs = std::atof(args[++i].c_str());
        } else if (a == "--drop" && more) {
            settings.Drop = args[++i];
        } else if (a == "--by-sequence") {
            settings.BySequence = true;
        } else if (a == "--per-stream") {
            settings.PerStream = true;
        } else if (!a.empty() && a[0] != '-') {
            settings.Every = std::max(1, std::atoi(a.c_str()));
        }
    }
    return settings;
}

inline std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) total += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2) total += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
    return static_cast<std::uint16_t>(~total & 0xFFFF);
}

// A uniform draw in [0, 1) that depends only on key (splitmix64).
inline double UniformOf(std::uint64_t key) {
    key += 0x9E3779B97F4A7C15ull;
    key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
    key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
    key ^= key >> 31;
    return static_cast<double>(key >> 11) * 0x1.0p-53;
}

inline std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Never returns; for a child process.
[[noreturn]] inline void RunEchoResponder(const TResponderSettings& settings, int readyFd) {
    const int in = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int out = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (in < 0 || out < 0) _exit(2);
    const int big = 1 << 24;
    setsockopt(in, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    setsockopt(out, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    const int on = 1;
    setsockopt(out, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
    if (write(readyFd, "ready\n", 6) != 6) _exit(2);
    struct TDue {
        std::int64_t At;
        std::uint64_t Order;
        std::vector<std::uint8_t> Datagram;
        in_addr To;
        bool operator>(const TDue& other) const { return At != other.At ? At > other.At : Order > other.Order; }
    };
    std::priority_queue<TDue, std::vector<TDue>, std::greater<>> due;
    std::mt19937 rng(28);
    std::uniform_real_distribution<double> jitter(-settings.JitterMs, settings.JitterMs);
    std::uint64_t seen = 0;
    // --per-stream: requests seen per (source, destination, identifier).
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>, std::uint64_t> streams;
    std::uint8_t packet[2048];
    for (;;) {
        timespec wait{};
        timespec* limit = nullptr;
        if (!due.empty()) {
            const std::int64_t left = std::max<std::int64_t>(0, due.top().At - MonotonicNs());
            wait.tv_sec = left / 1'000'000'000;
            wait.tv_nsec = left % 1'000'000'000;
            limit = &wait;
        }
        pollfd readable{in, POLLIN, 0};
        if (ppoll(&readable, 1, limit, nullptr) > 0) {
            for (;;) {
                const ssize_t got = recv(in, packet, sizeof packet, MSG_DONTWAIT);
                if (got < 0) break;
                const std::size_t header = (packet[0] & 0x0F) * 4u;
                if (static_cast<std::size_t>(got) < header + 8 || packet[header] != 8) continue;
                ++seen;
                if (seen % static_cast<std::uint64_t>(settings.Every)) continue;
                const std::uint8_t* icmp = packet + header;
                std::uint32_t source = 0, destination = 0;
                std::memcpy(&source, packet + 12, 4);
                std::memcpy(&destination, packet + 16, 4);
                const auto identifier = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
                std::uint64_t index = settings.BySequence ? (icmp[6] << 8 | icmp[7]) : seen - 1;
                if (settings.PerStream) index = streams[{source, destination, identifier}]++;
                if (!settings.Drop.empty() && settings.Drop[index % settings.Drop.size()] == '1') continue;
                const std::size_t length = static_cast<std::size_t>(got) - header;
                std::vector<std::uint8_t> datagram(20 + length);
                std::memcpy(datagram.data() + 20, icmp, length);
                std::uint8_t* reply = datagram.data() + 20;
                reply[0] = 0;
                reply[2] = reply[3] = 0;
                const std::uint16_t sum = InternetChecksum(reply, length);
                reply[2] = static_cast<std::uint8_t>(sum >> 8);
                reply[3] = static_cast<std::uint8_t>(sum & 0xFF);
                iphdr ip{};
                ip.version = 4;
                ip.ihl = 5;
                ip.tot_len = htons(static_cast<std::uint16_t>(datagram.size()));
                ip.ttl = 64;
                ip.protocol = IPPROTO_ICMP;
                std::memcpy(&ip.saddr, packet + 16, 4);  // from the address asked
                std::memcpy(&ip.daddr, packet + 12, 4);
                std::memcpy(datagram.data(), &ip, sizeof ip);
                in_addr to{};
                std::memcpy(&to, packet + 12, 4);
                double spread = 0;
                if (settings.JitterMs > 0) {
                    spread = settings.PerStream
                                 ? settings.JitterMs * (2 * UniformOf(std::uint64_t{ntohl(destination)} << 32 | index) - 1)
                                 : jitter(rng);
                }
                const double late = std::max(0.0, settings.DelayMs + spread);
                due.push({MonotonicNs() + static_cast<std::int64_t>(late * 1e6), seen, std::move(datagram), to});
            }
        }
        const std::int64_t now = MonotonicNs();
        while (!due.empty() && due.top().At <= now) {
            const TDue& next = due.top();
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr = next.To;
            sendto(out, next.Datagram.data(), next.Datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            due.pop();
        }
    }
}

}  // namespace bench
