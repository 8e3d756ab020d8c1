// Echo exchanges per second with 127.0.0.1: the echo client (a socket per
// exchange, the time to live set at every binding access, select and the
// reply test) against a minimal loop on one raw socket, measured in the same
// run. Needs root for the raw sockets.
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

// The least an echo exchange can cost: one open socket, send, poll, receive
// until the reply with this identifier and sequence arrives.
double MinimalRate() {
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("raw socket");
        return 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto id = static_cast<std::uint16_t>(getpid());
    std::uint8_t request[52] = {8, 0};
    std::memset(request + 20, 0x45, 32);
    std::uint8_t reply[1024];
    const auto start = Clock::now();
    for (int i = 0; i < Exchanges; ++i) {
        request[2] = request[3] = 0;
        std::memcpy(request + 4, &id, 2);
        std::memcpy(request + 6, &i, 2);
        std::uint32_t sum = 0;
        for (int w = 0; w < 52; w += 2) sum += request[w] | (request[w + 1] << 8);
        sum = (sum >> 16) + (sum & 0xFFFF);
        sum += sum >> 16;
        const auto checksum = static_cast<std::uint16_t>(~sum);
        std::memcpy(request + 2, &checksum, 2);
        sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        for (;;) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, 1000) != 1) break;
            const ssize_t got = recv(fd, reply, sizeof reply, 0);
            const int h = 4 * (reply[0] & 0x0F);
            if (got >= h + 8 && reply[h] == 0 && std::memcmp(reply + h + 4, request + 4, 4) == 0) break;
        }
    }
    const std::chrono::duration<double> spent = Clock::now() - start;
    close(fd);
    return Exchanges / spent.count();
}

}  // namespace

int main() {
    const double minimal = MinimalRate();
    const double client = ClientRate();
    std::printf("minimal raw-socket loop: %10.0f exchanges/s\n", minimal);
    std::printf("echo client Ping:        %10.0f exchanges/s\n", client);
    std::printf("ratio client/minimal:    %10.3f\n", minimal > 0 ? client / minimal : 0.0);
    return 0;
}
