#pragma once
// Inside the POSIX backend's echo filter, open to its tests: the classic BPF
// program, its extended form for the bpf() loader, and the two ways of
// attaching it to a descriptor.
#include <linux/bpf.h>
#include <linux/filter.h>

#include <cstdint>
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

}  // namespace platform::icmpfilter
