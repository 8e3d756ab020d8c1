// SPDX-License-Identifier: MIT
// POSIX backend: the filter of the IPv6 echo path's socket. A BPF program
// lets only the types that can answer an echo through (echo reply,
// destination unreachable, packet too big, time exceeded), and of those only
// the ones whose identifier (or quoted request's identifier) is this
// client's. An ICMPv6 raw socket's datagrams start at the ICMPv6 header, so
// the program reads fixed offsets. As for IPv4 (IcmpFilter.cpp) the program
// is loaded once through bpf() in its extended form, each socket taking a
// reference; where that is refused each socket gets the classic one. Where
// the system takes no socket program at all, ICMP6_FILTER still keeps every
// other type out. (ICMP6_FILTER beside the program would filter nothing more
// and cost a system call per exchange, some 5 % of one on loopback.)
#include "platform/IcmpV6Socket.h"

#include "platform/posix/IcmpFilterProgram.h"
#include "platform/posix/Wsock32Internal.h"

#include <vector>

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::uint32_t DropV6 = 0;
constexpr std::uint32_t WholeDatagramV6 = 0xFFFFFFFFu;

sock_filter Op(std::uint16_t code, std::uint32_t k, std::uint8_t whenTrue = 0, std::uint8_t whenFalse = 0) {
    return sock_filter{code, whenTrue, whenFalse, k};
}

std::vector<sock_filter> ClassicProgram(std::span<const std::uint8_t, 2> identifier) {
    // A halfword load reads network order: the identifier's bytes as they
    // stand in the request, first byte high.
    const std::uint32_t id = (std::uint32_t{identifier[0]} << 8) | identifier[1];
    // An error quotes the IPv6 header (40 bytes, next header at 6) of the
    // datagram it is about at offset 8, then that datagram's ICMPv6 header.
    // A load beyond the datagram ends the program with 0, a drop.
    constexpr std::uint32_t quotedIp = 8, quotedIcmp = 8 + 40;
    return {
        Op(BPF_LD | BPF_B | BPF_ABS, 0),                                 // 0: type
        Op(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REPLY, 0, 2),           // 1: -> 2, else 4
        Op(BPF_LD | BPF_H | BPF_ABS, 4),                                 // 2: identifier
        Op(BPF_JMP | BPF_JEQ | BPF_K, id, 9, 10),                        // 3: -> pass, else drop
        Op(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_DST_UNREACH, 2, 0),          // 4: -> 7, else 5
        Op(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_PACKET_TOO_BIG, 1, 0),       // 5: -> 7, else 6
        Op(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TIME_EXCEEDED, 0, 7),        // 6: -> 7, else drop
        Op(BPF_LD | BPF_B | BPF_ABS, quotedIp + 6),                      // 7: quoted next header
        Op(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMPV6, 0, 5),             // 8: -> 9, else drop
        Op(BPF_LD | BPF_B | BPF_ABS, quotedIcmp),                        // 9: quoted type
        Op(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REQUEST, 0, 3),         // 10: -> 11, else drop
        Op(BPF_LD | BPF_H | BPF_ABS, quotedIcmp + 4),                    // 11: quoted identifier
        Op(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),                         // 12: -> pass, else drop
        Op(BPF_RET | BPF_K, WholeDatagramV6),                              // 13: pass
        Op(BPF_RET | BPF_K, DropV6),                                       // 14: drop
    };
}

bool AttachProgram(int fd, std::span<const std::uint8_t, 2> identifier) {
    static icmpfilter::TLoadedPrograms programs(ClassicProgram);
    return programs.Attach(fd, identifier) || programs.AttachClassic(fd, identifier);
}

}  // namespace

bool AttachIcmpV6EchoFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return false;
    const bool programAttached = AttachProgram(fd, identifier);
    if (!programAttached) {
        icmp6_filter types;
        ICMP6_FILTER_SETBLOCKALL(&types);
        for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED}) {
            ICMP6_FILTER_SETPASS(type, &types);
        }
        setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &types, sizeof types);
    }
    // What the socket queued before the filters were in place cannot answer
    // a request not yet sent: away with it, so a flood cannot have filled
    // the queue ahead of the reply.
    std::uint8_t discard[1];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
    return programAttached;
}

}  // namespace platform
