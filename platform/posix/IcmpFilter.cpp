// SPDX-License-Identifier: MIT
// POSIX backend: the echo filter as a classic BPF program. Attaching a
// classic program makes the kernel check, convert and compile it for that one
// socket, and a socket per exchange would pay that every time; so the program,
// converted to extended BPF here, is loaded once through bpf() and each new
// socket only takes a reference to it. Where bpf() is refused, each socket
// gets the classic program itself.
#include "platform/IcmpFilter.h"

#include "platform/posix/IcmpFilterProgram.h"
#include "platform/posix/Wsock32Internal.h"

#include <cstring>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::icmpfilter {

namespace {

constexpr std::uint32_t Drop = 0;
constexpr std::uint32_t WholeDatagram = 0xFFFFFFFFu;
constexpr std::uint32_t EchoReply = 0;
constexpr std::uint32_t Unreachable = 3;
constexpr std::uint32_t EchoRequest = 8;
constexpr std::uint32_t TimeExceeded = 11;
constexpr std::uint32_t ProtocolIcmp = 1;

sock_filter Statement(std::uint16_t code, std::uint32_t k) {
    return sock_filter{code, 0, 0, k};
}

sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t whenTrue, std::uint8_t whenFalse) {
    return sock_filter{code, whenTrue, whenFalse, k};
}

}  // namespace

std::vector<sock_filter> ClassicProgram(std::span<const std::uint8_t, 2> identifier) {
    // A halfword load reads network order: the identifier's bytes as they
    // stand in the request, first byte high.
    const std::uint32_t id = (std::uint32_t{identifier[0]} << 8) | identifier[1];
    // Offsets after the LDX are from the ICMP message (X = IP header length).
    // The error messages quote the IP header of the datagram they are about,
    // then its first 8 bytes: for an echo request, its type and identifier.
    // A load beyond the datagram ends the program with 0, a drop.
    return {
        Statement(BPF_LDX | BPF_B | BPF_MSH, 0),               // 0: X = IP header length
        Statement(BPF_LD | BPF_B | BPF_IND, 0),                // 1: ICMP type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, EchoReply, 0, 2),      // 2: -> 3, else 5
        Statement(BPF_LD | BPF_H | BPF_IND, 4),                // 3: identifier
        Jump(BPF_JMP | BPF_JEQ | BPF_K, id, 13, 14),           // 4: -> pass, else drop
        Jump(BPF_JMP | BPF_JEQ | BPF_K, Unreachable, 1, 0),    // 5: -> 7, else 6
        Jump(BPF_JMP | BPF_JEQ | BPF_K, TimeExceeded, 0, 12),  // 6: -> 7, else drop
        Statement(BPF_LD | BPF_B | BPF_IND, 8 + 9),            // 7: quoted protocol
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ProtocolIcmp, 0, 10),  // 8: -> 9, else drop
        Statement(BPF_LD | BPF_B | BPF_IND, 8),                // 9: quoted version and length
        Statement(BPF_ALU | BPF_AND | BPF_K, 0x0F),            // 10
        Statement(BPF_ALU | BPF_LSH | BPF_K, 2),               // 11: quoted IP header length
        Statement(BPF_ALU | BPF_ADD | BPF_X, 0),               // 12: + outer IP header length
        Statement(BPF_MISC | BPF_TAX, 0),                      // 13: X = quoted message - 8
        Statement(BPF_LD | BPF_B | BPF_IND, 8),                // 14: quoted ICMP type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, EchoRequest, 0, 3),    // 15: -> 16, else drop
        Statement(BPF_LD | BPF_H | BPF_IND, 8 + 4),            // 16: quoted identifier
        Jump(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),             // 17: -> pass, else drop
        Statement(BPF_RET | BPF_K, WholeDatagram),             // 18: pass
        Statement(BPF_RET | BPF_K, Drop),                      // 19: drop
    };
}

namespace {

// The registers of the kernel's own conversion: A in R0, X in R7, the
// socket buffer in R6 (where the packet loads look for it), R8 to spare.
constexpr std::uint8_t RegA = BPF_REG_0;
constexpr std::uint8_t RegX = BPF_REG_7;
constexpr std::uint8_t RegContext = BPF_REG_6;
constexpr std::uint8_t RegSpare = BPF_REG_8;

bpf_insn Insn(std::uint8_t code, std::uint8_t dst, std::uint8_t src, std::int16_t off, std::int32_t imm) {
    bpf_insn insn{};
    insn.code = code;
    insn.dst_reg = dst & 0x0F;
    insn.src_reg = src & 0x0F;
    insn.off = off;
    insn.imm = imm;
    return insn;
}

// How many extended instructions stand for one classic instruction; 0 for
// one outside the subset.
std::size_t ExtendedLength(const sock_filter& in) {
    switch (BPF_CLASS(in.code)) {
    case BPF_LD:
        return BPF_MODE(in.code) == BPF_ABS || BPF_MODE(in.code) == BPF_IND || BPF_MODE(in.code) == BPF_IMM
                   ? 1 : 0;
    case BPF_LDX:
        if (in.code == (BPF_LDX | BPF_B | BPF_MSH)) return 6;
        return BPF_MODE(in.code) == BPF_IMM ? 1 : 0;
    case BPF_ALU:
        switch (BPF_OP(in.code)) {
        case BPF_ADD: case BPF_SUB: case BPF_MUL: case BPF_OR: case BPF_AND:
        case BPF_LSH: case BPF_RSH: case BPF_XOR: return 1;
        default: return 0;  // division by X would need the classic rule for zero
        }
    case BPF_MISC: return in.code == (BPF_MISC | BPF_TAX) || in.code == (BPF_MISC | BPF_TXA) ? 1 : 0;
    case BPF_RET: return BPF_RVAL(in.code) == BPF_K ? 2 : BPF_RVAL(in.code) == BPF_A ? 1 : 0;
    case BPF_JMP:
        if (BPF_OP(in.code) == BPF_JA) return 1;
        switch (BPF_OP(in.code)) {
        case BPF_JEQ: case BPF_JGT: case BPF_JGE: case BPF_JSET: return 2;
        default: return 0;
        }
    default: return 0;
    }
}

}  // namespace

std::vector<bpf_insn> ExtendedProgram(std::span<const sock_filter> classic) {
    // Where each classic instruction starts, after a prologue of three.
    constexpr std::size_t Prologue = 3;
    std::vector<std::size_t> start(classic.size() + 1, Prologue);
    for (std::size_t i = 0; i < classic.size(); ++i) {
        const std::size_t length = ExtendedLength(classic[i]);
        if (length == 0) return {};
        start[i + 1] = start[i] + length;
    }
    const auto offsetTo = [&](std::size_t target, std::size_t from) {
        return static_cast<std::int16_t>(static_cast<std::ptrdiff_t>(start[target]) -
                                         static_cast<std::ptrdiff_t>(from + 1));
    };

    std::vector<bpf_insn> out;
    out.push_back(Insn(BPF_ALU64 | BPF_MOV | BPF_X, RegContext, BPF_REG_1, 0, 0));
    out.push_back(Insn(BPF_ALU | BPF_MOV | BPF_K, RegA, 0, 0, 0));
    out.push_back(Insn(BPF_ALU | BPF_MOV | BPF_K, RegX, 0, 0, 0));
    for (std::size_t i = 0; i < classic.size(); ++i) {
        const sock_filter& in = classic[i];
        const auto k = static_cast<std::int32_t>(in.k);
        switch (BPF_CLASS(in.code)) {
        case BPF_LD:
            if (BPF_MODE(in.code) == BPF_IMM) {
                out.push_back(Insn(BPF_ALU | BPF_MOV | BPF_K, RegA, 0, 0, k));
            } else {
                // Packet loads keep their classic meaning: network order, and
                // a load beyond the datagram ends the program with 0.
                const std::uint8_t index = BPF_MODE(in.code) == BPF_IND ? RegX : 0;
                out.push_back(Insn(static_cast<std::uint8_t>(in.code), 0, index, 0, k));
            }
            break;
        case BPF_LDX:
            if (BPF_MODE(in.code) == BPF_IMM) {
                out.push_back(Insn(BPF_ALU | BPF_MOV | BPF_K, RegX, 0, 0, k));
            } else {  // X = 4 * (byte k & 15), with A kept
                out.push_back(Insn(BPF_ALU64 | BPF_MOV | BPF_X, RegSpare, RegA, 0, 0));
                out.push_back(Insn(BPF_LD | BPF_ABS | BPF_B, 0, 0, 0, k));
                out.push_back(Insn(BPF_ALU | BPF_AND | BPF_K, RegA, 0, 0, 0x0F));
                out.push_back(Insn(BPF_ALU | BPF_LSH | BPF_K, RegA, 0, 0, 2));
                out.push_back(Insn(BPF_ALU | BPF_MOV | BPF_X, RegX, RegA, 0, 0));
                out.push_back(Insn(BPF_ALU64 | BPF_MOV | BPF_X, RegA, RegSpare, 0, 0));
            }
            break;
        case BPF_ALU:
            out.push_back(BPF_SRC(in.code) == BPF_X
                              ? Insn(static_cast<std::uint8_t>(in.code), RegA, RegX, 0, 0)
                              : Insn(static_cast<std::uint8_t>(in.code), RegA, 0, 0, k));
            break;
        case BPF_MISC:
            out.push_back(in.code == (BPF_MISC | BPF_TAX) ? Insn(BPF_ALU | BPF_MOV | BPF_X, RegX, RegA, 0, 0)
                                                          : Insn(BPF_ALU | BPF_MOV | BPF_X, RegA, RegX, 0, 0));
            break;
        case BPF_RET:
            if (BPF_RVAL(in.code) == BPF_K) out.push_back(Insn(BPF_ALU | BPF_MOV | BPF_K, RegA, 0, 0, k));
            out.push_back(Insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
            break;
        case BPF_JMP:
            if (BPF_OP(in.code) == BPF_JA) {
                out.push_back(Insn(BPF_JMP | BPF_JA, 0, 0, offsetTo(i + 1 + in.k, out.size()), 0));
            } else {
                // One target per extended jump: the condition to the true
                // branch, then an unconditional jump to the false one. The
                // registers hold 32-bit values: compare them as such.
                const auto code = static_cast<std::uint8_t>(BPF_JMP32 | BPF_OP(in.code) | BPF_SRC(in.code));
                const std::int16_t toTrue = offsetTo(i + 1 + in.jt, out.size());
                out.push_back(BPF_SRC(in.code) == BPF_X ? Insn(code, RegA, RegX, toTrue, 0)
                                                        : Insn(code, RegA, 0, toTrue, k));
                out.push_back(Insn(BPF_JMP | BPF_JA, 0, 0, offsetTo(i + 1 + in.jf, out.size()), 0));
            }
            break;
        default: return {};
        }
    }
    return out;
}

namespace {

// -1 when the system refuses the program.
int LoadProgram(const std::vector<sock_filter>& classic) {
    const std::vector<bpf_insn> program = ExtendedProgram(classic);
    if (program.empty()) return -1;
    static const char license[] = "BSD";
    bpf_attr attr{};
    attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
    attr.insns = reinterpret_cast<std::uintptr_t>(program.data());
    attr.insn_cnt = static_cast<std::uint32_t>(program.size());
    attr.license = reinterpret_cast<std::uintptr_t>(license);
    // The descriptor is close-on-exec, and stays open for the process's life.
    const long fd = syscall(SYS_bpf, BPF_PROG_LOAD, &attr, sizeof attr);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

TLoadedPrograms& EchoPrograms() {
    static TLoadedPrograms programs(ClassicProgram);
    return programs;
}

}  // namespace

int TLoadedPrograms::Program(std::span<const std::uint8_t, 2> identifier) {
    constexpr std::uint64_t Valid = std::uint64_t{1} << 63;
    const auto key = static_cast<std::uint16_t>((identifier[0] << 8) | identifier[1]);
    if (const std::uint64_t seen = FLast.load(std::memory_order_acquire);
        (seen & Valid) != 0 && static_cast<std::uint16_t>(seen >> 32) == key) {
        return static_cast<int>(static_cast<std::uint32_t>(seen));
    }
    std::lock_guard lock(FMutex);
    auto found = FLoaded.find(key);
    if (found == FLoaded.end()) found = FLoaded.emplace(key, LoadProgram(FClassic(identifier))).first;
    const int program = found->second;
    FLast.store(Valid | (std::uint64_t{key} << 32) | static_cast<std::uint32_t>(program), std::memory_order_release);
    return program;
}

bool TLoadedPrograms::Attach(int fd, std::span<const std::uint8_t, 2> identifier) {
    const int program = Program(identifier);
    return program >= 0 && setsockopt(fd, SOL_SOCKET, SO_ATTACH_BPF, &program, sizeof program) == 0;
}

bool TLoadedPrograms::AttachClassic(int fd, std::span<const std::uint8_t, 2> identifier) const {
    std::vector<sock_filter> program = FClassic(identifier);
    const sock_fprog attached{static_cast<unsigned short>(program.size()), program.data()};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) == 0;
}

bool AttachClassic(int fd, std::span<const std::uint8_t, 2> identifier) {
    return EchoPrograms().AttachClassic(fd, identifier);
}

bool AttachLoaded(int fd, std::span<const std::uint8_t, 2> identifier) {
    return EchoPrograms().Attach(fd, identifier);
}

}  // namespace platform::icmpfilter

namespace platform {

bool AttachIcmpEchoFilter(ws::TSocket socket, std::span<const std::uint8_t, 2> identifier) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return false;
    if (!icmpfilter::AttachLoaded(fd, identifier) && !icmpfilter::AttachClassic(fd, identifier)) return false;
    // The socket took every ICMP datagram from its making to the filter's
    // attaching; under a flood, with the process held up in between, that
    // can fill its queue, and the reply to come would find no room. None of
    // it can be an answer yet: away with it. Mostly this finds nothing.
    std::uint8_t discard[1];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
    return true;
}

}  // namespace platform
