// SPDX-License-Identifier: MIT
// Echo exchanges per second with 127.0.0.1: the echo client (a socket per
// exchange with its filter and time to live, select and the reply test)
// against a minimal loop on one raw socket, measured in the same run. Needs
// root for the raw sockets.
#include "bench/minimal_echo.h"
#include "icmp/IdIcmpClient.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Exchanges = 5000;

double ClientRate() {
    TIdIcmpClient client(nullptr);
    client.Host = "127.0.0.1";
    client.ReceiveTimeout = 1000;
    int answered = 0;
    client.OnReply = [&](TComponent*, const TReplyStatus& reply) { answered += reply.ReceivedBytes > 71; };
    const auto start = Clock::now();
    for (int i = 0; i < Exchanges; ++i) client.Ping();
    const std::chrono::duration<double> spent = Clock::now() - start;
    if (answered != Exchanges) std::fprintf(stderr, "client: %d of %d answered\n", answered, Exchanges);
    return Exchanges / spent.count();
}

}  // namespace

int main() {
    const double minimal = MinimalEchoRate({"127.0.0.1"}, Exchanges);
    const double client = ClientRate();
    std::printf("minimal raw-socket loop: %10.0f exchanges/s\n", minimal);
    std::printf("echo client Ping:        %10.0f exchanges/s\n", client);
    std::printf("ratio client/minimal:    %10.3f\n", minimal > 0 ? client / minimal : 0.0);
    return 0;
}
