#pragma once
// Distinct loopback addresses 127.a.b.c for the benchmarks' host lists.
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
