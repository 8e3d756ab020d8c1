// SPDX-License-Identifier: MIT
// POSIX backend: SO_TIMESTAMPING with software stamps. A receive carries its
// stamp as ancillary data; a send's stamp comes back on the socket's error
// queue with a copy of the datagram as it went to the device. The stamp of
// a send is taken as the datagram is handed to the device's queue, before
// any reply to it can exist, so that a receiver that empties the error queue
// after the reply queue holds the stamp of every request whose reply it took.
#include "platform/PacketStamps.h"

#include "platform/posix/Wsock32Internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/net_tstamp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t ControlRoom = 256;

std::optional<TPacketStamp> StampOf(msghdr& header) {
    for (cmsghdr* each = CMSG_FIRSTHDR(&header); each != nullptr; each = CMSG_NXTHDR(&header, each)) {
        if (each->cmsg_level != SOL_SOCKET || each->cmsg_type != SCM_TIMESTAMPING) continue;
        scm_timestamping stamps{};
        std::memcpy(&stamps, CMSG_DATA(each), sizeof stamps);
        const timespec& software = stamps.ts[0];
        if (software.tv_sec == 0 && software.tv_nsec == 0) return std::nullopt;
        return TPacketStamp{software.tv_sec} * 1'000'000'000 + software.tv_nsec;
    }
    return std::nullopt;
}

// The system turns receive stamping on for everyone a moment after the first
// socket asks, and off again when the last one closes: the cycles' sockets
// come and go, so one socket of its own, kept for the process's life, keeps
// it on, and the first call waits until a datagram to itself comes stamped.
void KeepReceiveStampsOn() {
    static const bool on = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof self;
        if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
            return false;
        }
        for (int i = 0; i < 50; ++i) {
            if (::send(fd, "", 0, 0) < 0) return false;
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 10) != 1) continue;
            char byte = 0;
            iovec part{&byte, 1};
            alignas(cmsghdr) std::array<char, ControlRoom> control{};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control.data();
            header.msg_controllen = control.size();
            if (::recvmsg(fd, &header, MSG_DONTWAIT) >= 0 && StampOf(header)) return true;
            ::usleep(1000);
        }
        return false;
    }();
    static_cast<void>(on);
}

}  // namespace

bool TellsQueuedDatagrams() { return true; }

std::optional<TPacketStamp> PacketClockNow() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
    return TPacketStamp{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool StampPackets(ws::TSocket socket) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return false;
    KeepReceiveStampsOn();
    const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_SOFTWARE;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

bool StampReceives(ws::TSocket socket) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return false;
    KeepReceiveStampsOn();
    const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

bool ReceiveNothing(ws::TSocket socket) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return false;
    sock_filter drop{BPF_RET | BPF_K, 0, 0, 0};
    const sock_fprog program{1, &drop};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) return false;
    // The type filter too: it keeps every datagram out before the kernel
    // copies it for the socket, where the program drops only the copy.
    int protocol = 0;
    socklen_t length = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0) return true;
    if (protocol == IPPROTO_ICMP) {
        constexpr int IcmpTypeFilter = 1;  // ICMP_FILTER of <linux/icmp.h>: the types kept out
        const std::uint32_t all = 0xFFFFFFFFu;
        ::setsockopt(fd, SOL_RAW, IcmpTypeFilter, &all, sizeof all);
    } else if (protocol == IPPROTO_ICMPV6) {
        icmp6_filter none;
        ICMP6_FILTER_SETBLOCKALL(&none);
        ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &none, sizeof none);
    }
    return true;
}

std::optional<std::int32_t> ReceiveQueuedStamped(ws::TSocket socket, void* buffer, std::int32_t length,
                                                 std::optional<TPacketStamp>& stamp) {
    stamp.reset();
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return std::nullopt;
    if (buffer == nullptr || length < 0) {
        wsock32::SetLastError(ws::WsaEfault);
        return ws::SocketError;
    }
    iovec part{buffer, static_cast<std::size_t>(length)};
    alignas(cmsghdr) std::array<char, ControlRoom> control{};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(fd, &header, MSG_DONTWAIT);
    if (got < 0) {
        // Nothing queued is no failure: the caller's wait decides.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        return wsock32::FailFromErrno();
    }
    if ((header.msg_flags & MSG_TRUNC) != 0) return wsock32::Fail(ws::WsaEmsgsize);
    stamp = StampOf(header);
    return static_cast<std::int32_t>(got);
}

std::optional<TPacketStamp> TakeSendStamp(ws::TSocket socket, std::span<std::uint8_t> tail) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) return std::nullopt;
    for (;;) {
        std::array<std::uint8_t, 512> sent{};
        iovec part{sent.data(), sent.size()};
        alignas(cmsghdr) std::array<char, ControlRoom> control{};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        const ssize_t got = ::recvmsg(fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) return std::nullopt;
        const auto length = static_cast<std::size_t>(got);
        const std::optional<TPacketStamp> stamp = StampOf(header);
        // Anything else on the error queue, or a copy too short to tell its
        // request, stamps nothing.
        if (!stamp || (header.msg_flags & MSG_TRUNC) != 0 || length < tail.size()) continue;
        std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(length - tail.size()), tail.size(), tail.begin());
        return stamp;
    }
}

}  // namespace platform
