// SPDX-License-Identifier: MIT
#pragma once
// Inside the POSIX backend's echo filter, open to its tests: the classic BPF
// program, its extended form for the bpf() loader, and the two ways of
// attaching it to a descriptor.
#include <linux/bpf.h>
#include <linux/filter.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace platform::icmpfilter {

// The filter as a classic BPF program over a datagram of a raw IPv4 socket
// (IP header first).
std::vector<sock_filter> ClassicProgram(std::span<const std::uint8_t, 2> identifier);

// The same program in extended BPF, register for register as the kernel
// converts classic programs; empty when it holds an instruction outside the
// few that the filter uses.
std::vector<bpf_insn> ExtendedProgram(std::span<const sock_filter> classic);

// SO_ATTACH_FILTER with a copy of the classic program: the kernel checks and
// compiles it again for every socket, which costs far more than an exchange.
bool AttachClassic(int fd, std::span<const std::uint8_t, 2> identifier);

// SO_ATTACH_BPF with the program loaded once per process and identifier
// through bpf(); false when the system refuses to load it (no CAP_BPF, a
// kernel without it), and then it is not tried again for that identifier.
bool AttachLoaded(int fd, std::span<const std::uint8_t, 2> identifier);

// The classic program of one address family's filter for an identifier.
using TClassicProgram = std::vector<sock_filter> (*)(std::span<const std::uint8_t, 2> identifier);

// One family's filter programs, loaded through bpf() once per process and
// identifier and kept open for the process's life.
class TLoadedPrograms {
public:
    explicit TLoadedPrograms(TClassicProgram classic) : FClassic(classic) {}
    TLoadedPrograms(const TLoadedPrograms&) = delete;
    TLoadedPrograms& operator=(const TLoadedPrograms&) = delete;

    // SO_ATTACH_BPF with the identifier's program, loaded at its first use;
    // false when the system refuses it, and then it is not tried again.
    bool Attach(int fd, std::span<const std::uint8_t, 2> identifier);
    // SO_ATTACH_FILTER with a copy of the classic program.
    bool AttachClassic(int fd, std::span<const std::uint8_t, 2> identifier) const;

private:
    // The descriptor of the identifier's program; -1 when refused.
    int Program(std::span<const std::uint8_t, 2> identifier);

    TClassicProgram FClassic;
    std::mutex FMutex;
    std::map<std::uint16_t, int> FLoaded;
    // The last one looked up, as valid bit, identifier and descriptor in one
    // word: every socket asks, and nearly always for the same.
    std::atomic<std::uint64_t> FLast{0};
};

}  // namespace platform::icmpfilter
