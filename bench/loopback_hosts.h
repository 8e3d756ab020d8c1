// SPDX-License-Identifier: MIT
#pragma once
// Distinct loopback addresses 127.a.b.c for the benchmarks' host lists.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <vector>

inline std::vector<std::string> LoopbackHosts(int count) {
    std::vector<std::string> hosts;
    for (int i = 0; i < count; ++i) {
        hosts.push_back("127." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                        std::to_string(i % 250 + 1));
    }
    return hosts;
}

// The socket addresses of dotted IPv4 texts, in order.
inline std::vector<sockaddr_in> SocketAddresses(const std::vector<std::string>& targets) {
    std::vector<sockaddr_in> addresses;
    for (const std::string& target : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, target.c_str(), &to.sin_addr);
        addresses.push_back(to);
    }
    return addresses;
}
