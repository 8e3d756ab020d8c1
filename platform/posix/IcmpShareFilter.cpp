// SPDX-License-Identifier: MIT
// POSIX backend: the share filters as classic BPF programs, attached with
// SO_ATTACH_FILTER, which replaces the socket's echo filter. The kernel
// checks and compiles a classic program per socket, but the cycle makes only
// a few of these sockets, once per cycle.
#include "platform/IcmpShareFilter.h"

#include "platform/posix/Wsock32Internal.h"

#include <linux/filter.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <vector>

namespace platform {

namespace {

constexpr std::uint32_t Drop = 0;
constexpr std::uint32_t WholeDatagram = 0xFFFFFFFFu;

// A program written with absolute jump targets (instruction numbers), which
// the classic form wants relative.
class TProgram {
public:
    void Add(std::uint16_t code, std::uint32_t k) { FCode.push_back(sock_filter{code, 0, 0, k}); }
    void Jump(std::uint32_t k, std::size_t whenTrue, std::size_t whenFalse) {
        const std::size_t at = FCode.size() + 1;
        FCode.push_back(sock_filter{BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint8_t>(whenTrue - at),
                                    static_cast<std::uint8_t>(whenFalse - at), k});
    }
    std::size_t Next() const { return FCode.size(); }
    bool AttachTo(int fd) {
        const sock_fprog program{static_cast<unsigned short>(FCode.size()), FCode.data()};
        return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
    }

private:
    std::vector<sock_filter> FCode;
};

std::uint32_t IdentifierOf(std::span<const std::uint8_t, 2> identifier) {
    // A halfword load reads network order: first byte high.
    return (std::uint32_t{identifier[0]} << 8) | identifier[1];
}

// The share is read from the sequence number's first byte on the wire: the
// echo client writes it little-endian, so that is its low byte.

// A raw IPv4 socket's datagram starts at the IP header: loads are indexed by
// X, the header's length. A load beyond the datagram ends with 0, a drop.
bool AttachV4(int fd, std::uint32_t id, std::uint32_t share, std::uint32_t mask) {
    // Instruction numbers, fixed by the layout below.
    constexpr std::size_t Errors = 8, Pass = 24, Dropped = 25;
    TProgram p;
    p.Add(BPF_LDX | BPF_B | BPF_MSH, 0);            // 0: X = IP header length
    p.Add(BPF_LD | BPF_B | BPF_IND, 0);             // 1: ICMP type
    p.Jump(0, 3, Errors);                           // 2: echo reply?
    p.Add(BPF_LD | BPF_H | BPF_IND, 4);             // 3: identifier
    p.Jump(id, 5, Dropped);                         // 4
    p.Add(BPF_LD | BPF_B | BPF_IND, 6);             // 5: sequence, low byte
    p.Add(BPF_ALU | BPF_AND | BPF_K, mask);         // 6
    p.Jump(share, Pass, Dropped);                   // 7
    p.Jump(3, 10, 9);                               // 8: destination unreachable?
    p.Jump(11, 10, Dropped);                        // 9: time exceeded?
    p.Add(BPF_LD | BPF_B | BPF_IND, 8 + 9);         // 10: quoted protocol
    p.Jump(IPPROTO_ICMP, 12, Dropped);              // 11
    p.Add(BPF_LD | BPF_B | BPF_IND, 8);             // 12: quoted version and length
    p.Add(BPF_ALU | BPF_AND | BPF_K, 0x0F);         // 13
    p.Add(BPF_ALU | BPF_LSH | BPF_K, 2);            // 14: quoted IP header length
    p.Add(BPF_ALU | BPF_ADD | BPF_X, 0);            // 15: + outer IP header length
    p.Add(BPF_MISC | BPF_TAX, 0);                   // 16: X = quoted message - 8
    p.Add(BPF_LD | BPF_B | BPF_IND, 8);             // 17: quoted ICMP type
    p.Jump(8, 19, Dropped);                         // 18: an echo request?
    p.Add(BPF_LD | BPF_H | BPF_IND, 8 + 4);         // 19: quoted identifier
    p.Jump(id, 21, Dropped);                        // 20
    p.Add(BPF_LD | BPF_B | BPF_IND, 8 + 6);         // 21: quoted sequence, low byte
    p.Add(BPF_ALU | BPF_AND | BPF_K, mask);         // 22
    p.Jump(share, Pass, Dropped);                   // 23
    p.Add(BPF_RET | BPF_K, WholeDatagram);          // 24
    p.Add(BPF_RET | BPF_K, Drop);                   // 25
    return p.Next() == Dropped + 1 && p.AttachTo(fd);
}

// A raw ICMPv6 socket's datagram starts at the ICMPv6 header; an error
// quotes the IPv6 header (40 bytes) at 8, then the request's ICMPv6 header.
bool AttachV6(int fd, std::uint32_t id, std::uint32_t share, std::uint32_t mask) {
    constexpr std::uint32_t QuotedIp = 8, QuotedIcmp = 8 + 40;
    constexpr std::size_t Errors = 7, Pass = 17, Dropped = 18;
    TProgram p;
    p.Add(BPF_LD | BPF_B | BPF_ABS, 0);                  // 0: type
    p.Jump(ICMP6_ECHO_REPLY, 2, Errors);                 // 1
    p.Add(BPF_LD | BPF_H | BPF_ABS, 4);                  // 2: identifier
    p.Jump(id, 4, Dropped);                              // 3
    p.Add(BPF_LD | BPF_B | BPF_ABS, 6);                  // 4: sequence, low byte
    p.Add(BPF_ALU | BPF_AND | BPF_K, mask);              // 5
    p.Jump(share, Pass, Dropped);                        // 6
    p.Jump(ICMP6_DST_UNREACH, 10, 8);                    // 7
    p.Jump(ICMP6_PACKET_TOO_BIG, 10, 9);                 // 8
    p.Jump(ICMP6_TIME_EXCEEDED, 10, Dropped);            // 9
    p.Add(BPF_LD | BPF_B | BPF_ABS, QuotedIp + 6);       // 10: quoted next header
    p.Jump(IPPROTO_ICMPV6, 12, Dropped);                 // 11
    p.Add(BPF_LD | BPF_H | BPF_ABS, QuotedIcmp + 4);     // 12: quoted identifier
    p.Jump(id, 14, Dropped);                             // 13
    p.Add(BPF_LD | BPF_B | BPF_ABS, QuotedIcmp + 6);     // 14: quoted sequence, low byte
    p.Add(BPF_ALU | BPF_AND | BPF_K, mask);              // 15
    p.Jump(share, Pass, Dropped);                        // 16
    p.Add(BPF_RET | BPF_K, WholeDatagram);               // 17
    p.Add(BPF_RET | BPF_K, Drop);                        // 18
    return p.Next() == Dropped + 1 && p.AttachTo(fd);
}

// The kernel's own type filters run before a datagram is copied for the
// socket, the program only after: every ICMP datagram that comes in is
// copied for each share's socket that its type passes. The requests the
// cycle sends come back in on loopback, and each would be copied to every
// share only for the program to drop it.
// ICMP_FILTER of <linux/icmp.h>: a mask of the types kept out.
constexpr int IcmpTypeFilter = 1;

bool PassOnlyAnswersV4(int fd) {
    const std::uint32_t blocked = ~((1u << 0) | (1u << 3) | (1u << 11));  // echo reply, unreachable, time exceeded
    return setsockopt(fd, SOL_RAW, IcmpTypeFilter, &blocked, sizeof blocked) == 0;
}

bool PassOnlyAnswersV6(int fd) {
    icmp6_filter types;
    ICMP6_FILTER_SETBLOCKALL(&types);
    for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED}) {
        ICMP6_FILTER_SETPASS(type, &types);
    }
    return setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &types, sizeof types) == 0;
}

bool PassNothing(int fd, bool v6) {
    if (v6) {
        icmp6_filter none;
        ICMP6_FILTER_SETBLOCKALL(&none);
        return setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &none, sizeof none) == 0;
    }
    const std::uint32_t all = 0xFFFFFFFFu;
    return setsockopt(fd, SOL_RAW, IcmpTypeFilter, &all, sizeof all) == 0;
}

// What the socket queued under its earlier filter may belong to another
// share; nothing has been sent yet that it could answer.
void Discard(int fd) {
    std::uint8_t discard[1];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
}

}  // namespace

std::size_t MostIcmpEchoShares() {
    // 128 queues of Debian's default net.core.rmem_max hold 20608 replies.
    return 128;
}

bool AttachIcmpEchoShareFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier,
                               std::uint16_t share, std::uint16_t shares) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0 || !AttachV4(fd, IdentifierOf(identifier), share, shares - 1u)) return false;
    PassOnlyAnswersV4(fd);
    Discard(fd);
    return true;
}

bool AttachIcmpV6EchoShareFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier,
                                 std::uint16_t share, std::uint16_t shares) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0 || !AttachV6(fd, IdentifierOf(identifier), share, shares - 1u)) return false;
    PassOnlyAnswersV6(fd);
    Discard(fd);
    return true;
}

bool PauseIcmpEchoShare(ws::TSocket socket, bool v6) {
    const int fd = wsock32::FdOf(socket);
    return fd >= 0 && PassNothing(fd, v6);
}

bool ResumeIcmpEchoShare(ws::TSocket socket, bool v6) {
    const int fd = wsock32::FdOf(socket);
    return fd >= 0 && (v6 ? PassOnlyAnswersV6(fd) : PassOnlyAnswersV4(fd));
}

}  // namespace platform
