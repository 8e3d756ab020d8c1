// SPDX-License-Identifier: MIT
// POSIX backend: the socket calls of the built-in socket library on BSD
// sockets: handles are descriptors, addresses are converted between the
// Windows sockaddr_in and the Linux one, options are translated from the
// Windows Sockets numbering, and errors go to the per-thread last error.
#include "platform/posix/Wsock32Internal.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wsock32 {

namespace {

// Carries each socket call over to its Linux counterpart and reports failure through the thread's
// last error, which a successful call leaves unchanged. Calls that take a handle first turn it
// into a descriptor, then check arguments, and only then enter the kernel. Receiving runs from
// Recv through RecvFrom to ReceiveFrom, and sending from Send through SendTo to SendDatagram, so a
// rule placed at the end of a chain holds for its callers too. Errno has to be translated directly
// after the failing system call, before another call can overwrite it.
constexpr int WsaEopnotsupp = 10045;
// Because the bits agree, accepted flags pass to Linux unchanged. Any bit outside the mask can be
// found by itself: 0x8 & ~0x7 is 0x8, not zero, while 0x2 & ~0x7 is 0.
constexpr int WindowsMsgFlags = 0x1 | 0x2 | 0x4;  // MSG_OOB, MSG_PEEK, MSG_DONTROUTE: same bits

// Returns the failure in error instead of recording it, so the caller decides how to report it.
// The output address is written only on success.
bool ToLinuxAddress(const ws::TSockAddr* from, int length, sockaddr_in& to, int& error) {
    if (from == nullptr || length < static_cast<int>(sizeof(ws::TSockAddrIn))) {
        error = ws::WsaEfault;
        return false;
    }
    ws::TSockAddrIn in{};
    // Copied rather than read through a cast pointer, as the caller's generic record need not have
    // the alignment or type of an IPv4 one.
    std::memcpy(&in, from, sizeof in);
    if (in.sin_family != ws::AfInet) {
        error = ws::WsaEafnosupport;
        return false;
    }
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    // No byte swap: the port is in network order on both sides, so port 80 stays the bytes 00 50.
    to.sin_port = in.sin_port;
    std::memcpy(&to.sin_addr, in.sin_addr.s_b, 4);
    return true;
}

// Writes a Linux IPv4 address into a caller's Windows record.
int FromLinuxAddress(const sockaddr_in& from, ws::TSockAddr* to, int* length) {
    // No record or no length means the caller does not want the address, which is a success.
    // Functions for which it is an error must check before calling, as GetPeerName and GetSockName
    // do.
    if (to == nullptr || length == nullptr) return 0;
    // A short buffer gets nothing at all, not a cut address, and the last error is already set
    // when this returns.
    if (*length < static_cast<int>(sizeof(ws::TSockAddrIn))) return Fail(ws::WsaEfault);
    ws::TSockAddrIn out{};
    out.sin_family = ws::AfInet;
    out.sin_port = from.sin_port;
    std::memcpy(out.sin_addr.s_b, &from.sin_addr, 4);
    std::memcpy(to, &out, sizeof out);
    *length = sizeof out;
    return 0;
}

// Windows Sockets 1.1 option numbers to Linux ones; false when unknown.
bool TranslateOption(int level, int optname, int& linuxLevel, int& linuxName, int& error) {
    // Only the numbers are translated; the option's value goes to the kernel as the caller gave
    // it. An unknown option of a known level gives WSAENOPROTOOPT, an unknown level WSAEINVAL. At
    // this level, for example, 8 becomes IP_TOS.
    if (level == ws::IpProtoIp) {
        linuxLevel = IPPROTO_IP;
        switch (optname) {
        case 1: linuxName = IP_OPTIONS; return true;
        case 3: linuxName = IP_MULTICAST_TTL; return true;
        case 4: linuxName = IP_MULTICAST_LOOP; return true;
        case ws::IpTtl: linuxName = IP_TTL; return true;
        case 8: linuxName = IP_TOS; return true;
        default: error = ws::WsaEnoprotoopt; return false;
        }
    }
    // The same number can mean different options at different levels: 4 is SO_REUSEADDR here but
    // IP_MULTICAST_LOOP above, so the level must be settled first.
    if (level == ws::SolSocket) {
        linuxLevel = SOL_SOCKET;
        switch (optname) {
        case 0x0004: linuxName = SO_REUSEADDR; return true;
        case 0x0008: linuxName = SO_KEEPALIVE; return true;
        case 0x0020: linuxName = SO_BROADCAST; return true;
        case 0x1001: linuxName = SO_SNDBUF; return true;
        case 0x1002: linuxName = SO_RCVBUF; return true;
        case 0x1008: linuxName = SO_TYPE; return true;
        default: error = ws::WsaEnoprotoopt; return false;
        }
    }
    error = ws::WsaEinval;
    return false;
}

}  // namespace

ws::TSocket KORVANE_WINAPI Socket(int af, int type, int protocol) {
    if (af != ws::AfInet) {
        Fail(ws::WsaEafnosupport);
        return ws::InvalidSocket;
    }
    // Close-on-exec keeps a program started by this process from inheriting the socket and holding
    // it open. A raw socket refused with EPERM ends up as 10013, since EPERM is first mapped to
    // EACCES (13).
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailFromErrno();
        return ws::InvalidSocket;
    }
    return static_cast<ws::TSocket>(fd);
}

int KORVANE_WINAPI CloseSocket(ws::TSocket s) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    // Not to be repeated after a failure: Linux may already have released the descriptor, and its
    // number could belong to another thread's file by then.
    return ::close(fd) == 0 ? 0 : FailFromErrno();
}

int KORVANE_WINAPI Shutdown(ws::TSocket s, int how) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    return ::shutdown(fd, how) == 0 ? 0 : FailFromErrno();
}

int KORVANE_WINAPI SetSockOpt(ws::TSocket s, int level, int optname, const char* optval, int optlen) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    if (optval == nullptr || optlen < 0) return Fail(ws::WsaEfault);
    int linuxLevel = 0, linuxName = 0, error = 0;
    // An option without a translation stops here, so a Windows number never reaches setsockopt,
    // where it could name another option.
    if (!TranslateOption(level, optname, linuxLevel, linuxName, error)) return Fail(error);
    return ::setsockopt(fd, linuxLevel, linuxName, optval, static_cast<socklen_t>(optlen)) == 0
               ? 0
               : FailFromErrno();
}

int KORVANE_WINAPI GetSockOpt(ws::TSocket s, int level, int optname, char* optval, int* optlen) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    if (optval == nullptr || optlen == nullptr || *optlen < 0) return Fail(ws::WsaEfault);
    int linuxLevel = 0, linuxName = 0, error = 0;
    if (!TranslateOption(level, optname, linuxLevel, linuxName, error)) return Fail(error);
    // The length goes in as the buffer's size and comes back as the bytes written. The local copy
    // leaves the caller's value alone when getsockopt fails.
    auto length = static_cast<socklen_t>(*optlen);
    if (::getsockopt(fd, linuxLevel, linuxName, optval, &length) != 0) return FailFromErrno();
    *optlen = static_cast<int>(length);
    return 0;
}

int KORVANE_WINAPI Bind(ws::TSocket s, const ws::TSockAddr* name, int namelen) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    sockaddr_in address{};
    int error = 0;
    if (!ToLinuxAddress(name, namelen, address, error)) return Fail(error);
    // With port 0 the kernel picks a free port, which GetSockName can then read back.
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
               ? 0
               : FailFromErrno();
}

int KORVANE_WINAPI Connect(ws::TSocket s, const ws::TSockAddr* name, int namelen) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    sockaddr_in address{};
    int error = 0;
    if (!ToLinuxAddress(name, namelen, address, error)) return Fail(error);
    // On a datagram socket this only fixes the peer, which is what lets Send go without an
    // address.
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
               ? 0
               : FailFromErrno();
}

int KORVANE_WINAPI Listen(ws::TSocket s, int backlog) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    return ::listen(fd, backlog) == 0 ? 0 : FailFromErrno();
}

ws::TSocket KORVANE_WINAPI Accept(ws::TSocket s, ws::TSockAddr* addr, int* addrlen) {
    const int fd = FdOf(s);
    if (fd < 0) {
        Fail(ws::WsaEnotsock);
        return ws::InvalidSocket;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (accepted < 0) {
        FailFromErrno();
        return ws::InvalidSocket;
    }
    // The caller will not learn the new handle when its address buffer is too short, so the
    // connection has to be closed here or it would leak. The close cannot disturb the error
    // already recorded, which is kept apart from errno.
    if (FromLinuxAddress(peer, addr, addrlen) != 0) {
        ::close(accepted);
        return ws::InvalidSocket;
    }
    return static_cast<ws::TSocket>(accepted);
}

int KORVANE_WINAPI GetPeerName(ws::TSocket s, ws::TSockAddr* name, int* namelen) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    // Checked here because FromLinuxAddress takes a null as an address nobody wants and would
    // report success.
    if (name == nullptr || namelen == nullptr) return Fail(ws::WsaEfault);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FailFromErrno();
    return FromLinuxAddress(address, name, namelen);
}

int KORVANE_WINAPI GetSockName(ws::TSocket s, ws::TSockAddr* name, int* namelen) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    if (name == nullptr || namelen == nullptr) return Fail(ws::WsaEfault);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FailFromErrno();
    return FromLinuxAddress(address, name, namelen);
}

int KORVANE_WINAPI IoctlSocket(ws::TSocket s, std::int32_t cmd, std::uint32_t* argp) {
    constexpr auto Fionbio = static_cast<std::int32_t>(0x8004667Eu);
    constexpr auto Fionread = static_cast<std::int32_t>(0x4004667Fu);
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    if (argp == nullptr) return Fail(ws::WsaEfault);
    if (cmd == Fionbio) {
        // The flags are read first so that only O_NONBLOCK changes and the descriptor's other
        // status flags survive. Once it is set, a receive with nothing waiting fails with EAGAIN,
        // which becomes 10035.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return FailFromErrno();
        const int wanted = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(fd, F_SETFL, wanted) == 0 ? 0 : FailFromErrno();
    }
    if (cmd == Fionread) {
        // The ioctl writes an int, so it gets one of its own; the caller's value changes only on
        // success.
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) != 0) return FailFromErrno();
        *argp = static_cast<std::uint32_t>(pending);
        return 0;
    }
    return Fail(ws::WsaEinval);
}

// One datagram whole, or -1 with WSAEMSGSIZE when it is longer than the buffer
// (the buffer then holds its first len bytes), as Windows reports it.
int KORVANE_WINAPI RecvFrom(ws::TSocket s, char* buf, int len, int flags, ws::TSockAddr* from,
                            int* fromlen) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    if (buf == nullptr || len < 0) return Fail(ws::WsaEfault);
    // The flags are checked here and not in ReceiveFrom, whose direct callers may add Linux flags
    // that this test would refuse.
    if ((flags & ~WindowsMsgFlags) != 0) return Fail(WsaEopnotsupp);
    return ReceiveFrom(fd, buf, len, flags, from, fromlen);
}

int ReceiveFrom(int fd, char* buf, int len, int flags, ws::TSockAddr* from, int* fromlen) {
    if (buf == nullptr || len < 0) return Fail(ws::WsaEfault);
    sockaddr_in sender{};
    iovec part{buf, static_cast<std::size_t>(len)};
    msghdr message{};
    // The sender's address only where the caller asks for it.
    message.msg_name = from != nullptr ? &sender : nullptr;
    message.msg_namelen = from != nullptr ? sizeof sender : 0;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd, &message, flags);
    if (got < 0) return FailFromErrno();
    // A 100-byte datagram read into 60 bytes makes recvmsg return 60 with MSG_TRUNC set, and the
    // result here is -1. This comes before the address is written, so from and fromlen stay
    // untouched in that case.
    if ((message.msg_flags & MSG_TRUNC) != 0) return Fail(ws::WsaEmsgsize);
    // A connected stream socket supplies no sender and leaves the name length at 0; the caller's
    // record is then not written.
    if (from != nullptr && message.msg_namelen >= sizeof sender && sender.sin_family == AF_INET &&
        FromLinuxAddress(sender, from, fromlen) != 0) {
        return ws::SocketError;
    }
    return static_cast<int>(got);
}

int KORVANE_WINAPI Recv(ws::TSocket s, char* buf, int len, int flags) {
    // Without a sender record the kernel is asked for no address. On a stream socket, 0 for a
    // nonempty buffer means that the peer has closed its side.
    return RecvFrom(s, buf, len, flags, nullptr, nullptr);
}

// The Microsoft extension: a truncated datagram is returned with MSG_PARTIAL.
int KORVANE_WINAPI WsaRecvEx(ws::TSocket s, char* buf, int len, int* flags) {
    constexpr int MsgPartial = 0x8000;
    if (flags == nullptr) return Fail(ws::WsaEfault);
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    // A negative length is taken as an empty buffer; converted directly to size_t it would become
    // a huge one.
    iovec part{buf, static_cast<std::size_t>(len < 0 ? 0 : len)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Other bits are dropped, not refused as in RecvFrom, because flags is also an output: a
    // caller may pass back the 0x8000 of the previous call, and 0x8000 & 0x7 is 0. ReceiveFrom is
    // not used, since it turns truncation into an error.
    const ssize_t got = ::recvmsg(fd, &message, *flags & WindowsMsgFlags);
    if (got < 0) return FailFromErrno();
    *flags = (message.msg_flags & MSG_TRUNC) != 0 ? MsgPartial : 0;
    return static_cast<int>(got);
}

namespace {

// sendto or send; with a time to live, sendmsg with it as ancillary data.
int SendDatagram(ws::TSocket s, const char* buf, int len, int flags, const ws::TSockAddr* to, int tolen,
                 const int* timeToLive) {
    const int fd = FdOf(s);
    if (fd < 0) return Fail(ws::WsaEnotsock);
    if (buf == nullptr || len < 0) return Fail(ws::WsaEfault);
    if ((flags & ~WindowsMsgFlags) != 0) return Fail(WsaEopnotsupp);
    sockaddr_in address{};
    // A null address is valid and leaves the destination to the socket's connected peer; tolen is
    // then ignored.
    if (to != nullptr) {
        int error = 0;
        if (!ToLinuxAddress(to, tolen, address, error)) return Fail(error);
    }
    // The cast is needed because iovec serves both directions; sendmsg only reads the buffer.
    iovec part{const_cast<char*>(buf), static_cast<std::size_t>(len)};
    msghdr message{};
    message.msg_name = to != nullptr ? &address : nullptr;
    message.msg_namelen = to != nullptr ? sizeof address : 0;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // The alignment matters because the bytes are accessed as a cmsghdr. CMSG_SPACE includes the
    // padding and CMSG_LEN does not: on 64-bit Linux, a 16-byte header and a 4-byte int make a
    // length of 20 in a space of 24.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (timeToLive != nullptr) {
        // Buffer and size must be set before CMSG_FIRSTHDR, which finds the header through them
        // and gives null when the size is too small.
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* ttl = CMSG_FIRSTHDR(&message);
        ttl->cmsg_level = IPPROTO_IP;
        ttl->cmsg_type = IP_TTL;
        ttl->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(ttl), timeToLive, sizeof(int));
    }
    // Without MSG_NOSIGNAL, writing to a stream whose peer is gone would raise SIGPIPE, which ends
    // the process by default. With it the call fails with EPIPE and the caller gets an error. On a
    // stream the count returned may be less than len.
    const ssize_t sent = ::sendmsg(fd, &message, flags | MSG_NOSIGNAL);
    return sent < 0 ? FailFromErrno() : static_cast<int>(sent);
}

}  // namespace

int KORVANE_WINAPI SendTo(ws::TSocket s, const char* buf, int len, int flags, const ws::TSockAddr* to,
                          int tolen) {
    return SendDatagram(s, buf, len, flags, to, tolen, nullptr);
}

int SendToWithTimeToLive(ws::TSocket s, const char* buf, int len, int flags, const ws::TSockAddr* to, int tolen,
                         int timeToLive) {
    // Passing a pointer keeps a time to live of 0 distinct from none given; the parameter it
    // points to lives until the send returns.
    return SendDatagram(s, buf, len, flags, to, tolen, &timeToLive);
}

int KORVANE_WINAPI Send(ws::TSocket s, const char* buf, int len, int flags) {
    return SendTo(s, buf, len, flags, nullptr, 0);
}

// On a little-endian machine these reverse the bytes, so Htons turns 0x0050 into 0x5000; on a
// big-endian one they change nothing.
std::uint32_t KORVANE_WINAPI Htonl(std::uint32_t value) { return htonl(value); }
std::uint16_t KORVANE_WINAPI Htons(std::uint16_t value) { return htons(value); }
std::uint32_t KORVANE_WINAPI Ntohl(std::uint32_t value) { return ntohl(value); }
std::uint16_t KORVANE_WINAPI Ntohs(std::uint16_t value) { return ntohs(value); }

// INADDR_NONE for a text that is no address, as on Windows.
std::uint32_t KORVANE_WINAPI InetAddr(const char* text) {
    if (text == nullptr) return 0xFFFFFFFFu;
    return inet_addr(text);
}

char* KORVANE_WINAPI InetNtoa(ws::TInAddr address) {
    // Windows keeps one such buffer per thread.
    thread_local char text[16];
    in_addr native{};
    std::memcpy(&native, address.s_b, 4);
    return inet_ntop(AF_INET, &native, text, sizeof text) != nullptr ? text : nullptr;
}

}  // namespace wsock32
