// SPDX-License-Identifier: MIT
// The cost of one echo exchange over IPv6 (::1, ICMPv6) against one over
// IPv4 (127.0.0.1), both as the cycle makes them (PingHost: a socket per
// exchange with its filter, the send, the wait and the reply test), measured
// in the same run in rounds that take turns at going first. Needs root for
// the raw sockets.
#include "icmp/IdIcmpClient.h"
#include "icmp/IdIcmpV6Echo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Exchanges = 500;
constexpr int Rounds = 41;

// Microseconds per exchange for one round.
double Round(TIdIcmpClient& client, const char* host) {
    client.Host = host;
    int answered = 0;
    client.OnReply = [&](TComponent*, const TReplyStatus& reply) {
        answered += reply.ReceivedBytes > 71 && reply.MessageType == 0;
    };
    const auto start = Clock::now();
    for (int i = 0; i < Exchanges; ++i) PingHost(client);
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    if (answered != Exchanges) std::fprintf(stderr, "%s: %d of %d answered\n", host, answered, Exchanges);
    return spent.count() / Exchanges;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    TIdIcmpClient client(nullptr);
    client.ReceiveTimeout = 1000;
    Round(client, "127.0.0.1");  // warm-up: filters loaded, caches filled
    Round(client, "::1");
    // A shared machine's load drifts: each round's ratio compares two
    // neighbouring measurements, and the median of those ratios is taken.
    std::vector<double> v4, v6, ratios;
    for (int round = 0; round < Rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = Round(client, "127.0.0.1");
            b = Round(client, "::1");
        } else {
            b = Round(client, "::1");
            a = Round(client, "127.0.0.1");
        }
        v4.push_back(a);
        v6.push_back(b);
        ratios.push_back(b / a);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("IPv4 exchange (127.0.0.1): %8.2f us (median of %d rounds of %d)\n", Median(v4), Rounds, Exchanges);
    std::printf("IPv6 exchange (::1):       %8.2f us\n", Median(v6));
    std::printf("ratio IPv6/IPv4:           %8.3f (median of the rounds' ratios; range %.3f to %.3f)\n",
                Median(ratios), *low, *high);
    return 0;
}
