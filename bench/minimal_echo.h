// SPDX-License-Identifier: MIT
#pragma once
// The least an echo exchange can cost, the peer the benchmarks measure
// against: one raw socket kept open, send, poll, receive until the reply with
// this identifier and sequence arrives.
#include "bench/loopback_hosts.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Exchanges per second over `exchanges` requests sent to the targets in turn.
inline double MinimalEchoRate(const std::vector<std::string>& targets, int exchanges) {
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("raw socket");
        return 0;
    }
    const std::vector<sockaddr_in> addresses = SocketAddresses(targets);
    const auto id = static_cast<std::uint16_t>(getpid());
    std::uint8_t request[52] = {8, 0};
    std::memset(request + 20, 0x45, 32);
    std::uint8_t reply[1024];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < exchanges; ++i) {
        const sockaddr_in& to = addresses[static_cast<std::size_t>(i) % addresses.size()];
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
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    close(fd);
    return exchanges / spent.count();
}
