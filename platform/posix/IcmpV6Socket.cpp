// SPDX-License-Identifier: MIT
// POSIX backend: the raw ICMPv6 socket of the IPv6 echo path on BSD sockets.
// The hop limit of a send travels with it (IPV6_HOPLIMIT ancillary data), and
// every received message brings its own (IPV6_RECVHOPLIMIT); the kernel
// computes the ICMPv6 checksum of every send on such a socket.
#include "platform/IcmpV6Socket.h"

#include "platform/posix/Wsock32Internal.h"

#include <cerrno>
#include <cstring>

#include <linux/errqueue.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// On success the caller owns the returned socket and ends it with CloseIcmpV6Socket, and error is
// left as it was. On failure error holds the translated errno and InvalidSocket comes back with
// nothing left open.
ws::TSocket OpenIcmpV6Socket(std::int32_t& error) {
    const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) {
        error = wsock32::WsaErrorFromErrno(errno);
        return ws::InvalidSocket;
    }
    const int on = 1;
    // ReceiveIcmpV6 depends on this option: without it the kernel attaches no hop limit to a
    // message, and every receive would report 0.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) != 0) {
        // Translated before the close, which may overwrite errno.
        error = wsock32::WsaErrorFromErrno(errno);
        ::close(fd);
        return ws::InvalidSocket;
    }
    return static_cast<ws::TSocket>(fd);
}

void CloseIcmpV6Socket(ws::TSocket socket) {
    const int fd = wsock32::FdOf(socket);
    if (fd >= 0) ::close(fd);
}

// Returns the bytes sent, or SocketError with error set. The hop limit applies to this one message
// and leaves the socket's default alone, so successive sends can use different limits without a
// setsockopt between them.
std::int32_t SendIcmpV6(ws::TSocket socket, std::span<const std::uint8_t> message, const TIcmpV6Peer& to,
                        std::int32_t hopLimit, std::int32_t& error) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) {
        error = ws::WsaEnotsock;
        return ws::SocketError;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    std::memcpy(&address.sin6_addr, to.Address.data(), to.Address.size());
    // A link-local address is ambiguous without its interface, so the scope travels with it.
    address.sin6_scope_id = to.ScopeId;
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = sizeof address;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // CMSG_FIRSTHDR reads msg_control and msg_controllen, so both have to be set by now.
    cmsghdr* hops = CMSG_FIRSTHDR(&header);
    hops->cmsg_level = IPPROTO_IPV6;
    hops->cmsg_type = IPV6_HOPLIMIT;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: on 64-bit Linux 20 bytes
    // here in a buffer of 24.
    hops->cmsg_len = CMSG_LEN(sizeof(int));
    const int limit = hopLimit;
    std::memcpy(CMSG_DATA(hops), &limit, sizeof limit);
    const ssize_t sent = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    if (sent < 0) {
        error = wsock32::WsaErrorFromErrno(errno);
        return ws::SocketError;
    }
    return static_cast<std::int32_t>(sent);
}

// With queuedOnly an empty queue fails at once instead of waiting. The outputs from and hopLimit
// are written only once a whole message has arrived; stamp is cleared before the receive, so a
// failed call leaves no old time in it.
std::int32_t ReceiveIcmpV6(ws::TSocket socket, std::span<std::uint8_t> buffer, bool queuedOnly, TIcmpV6Peer& from,
                           std::int32_t& hopLimit, std::int32_t& error, std::optional<std::int64_t>* stamp) {
    const int fd = wsock32::FdOf(socket);
    if (fd < 0) {
        error = ws::WsaEnotsock;
        return ws::SocketError;
    }
    sockaddr_in6 sender{};
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 2 + CMSG_SPACE(sizeof(scm_timestamping))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    if (stamp != nullptr) stamp->reset();
    const ssize_t got = ::recvmsg(fd, &header, queuedOnly ? MSG_DONTWAIT : 0);
    if (got < 0) {
        error = wsock32::WsaErrorFromErrno(errno);
        return ws::SocketError;
    }
    // A message longer than the buffer is an error rather than a short result. It has already left
    // the queue, so calling again yields the next one.
    if ((header.msg_flags & MSG_TRUNC) != 0) {
        error = ws::WsaEmsgsize;
        return ws::SocketError;
    }
    std::memcpy(from.Address.data(), &sender.sin6_addr, from.Address.size());
    from.ScopeId = sender.sin6_scope_id;
    // Stays 0 when the message carries no hop limit.
    hopLimit = 0;
    for (cmsghdr* each = CMSG_FIRSTHDR(&header); each != nullptr; each = CMSG_NXTHDR(&header, each)) {
        if (each->cmsg_level == IPPROTO_IPV6 && each->cmsg_type == IPV6_HOPLIMIT) {
            int limit = 0;
            // Copied rather than read through a cast pointer, as CMSG_DATA promises no alignment
            // for the type.
            std::memcpy(&limit, CMSG_DATA(each), sizeof limit);
            hopLimit = limit;
        } else if (stamp != nullptr && each->cmsg_level == SOL_SOCKET && each->cmsg_type == SCM_TIMESTAMPING) {
            scm_timestamping stamps{};
            std::memcpy(&stamps, CMSG_DATA(each), sizeof stamps);
            // Slot 0 is the software time stamp, and all zero means the kernel gave none, so stamp
            // stays empty. Otherwise it becomes nanoseconds: 2 s and 5 ns give 2,000,000,005.
            if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0) {
                *stamp = std::int64_t{stamps.ts[0].tv_sec} * 1'000'000'000 + stamps.ts[0].tv_nsec;
            }
        }
    }
    return static_cast<std::int32_t>(got);
}

// Returns 0 with the first IPv6 address in found, or an error code with found untouched.
std::int32_t LookupIPv6Host(const std::string& name, TIcmpV6Peer& found) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* result = nullptr;
    if (const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &result); code != 0) {
        return wsock32::WsaErrorFromLookup(code);
    }
    // Stands if the list holds no IPv6 entry.
    std::int32_t status = ws::WsaNoData;
    for (const addrinfo* each = result; each != nullptr; each = each->ai_next) {
        if (each->ai_family != AF_INET6) continue;
        const auto* address = reinterpret_cast<const sockaddr_in6*>(each->ai_addr);
        std::memcpy(found.Address.data(), &address->sin6_addr, found.Address.size());
        found.ScopeId = address->sin6_scope_id;
        status = 0;
        // Leaves the loop, not the function, so that the list is still freed.
        break;
    }
    ::freeaddrinfo(result);
    return status;
}

// A zone is either an interface number or an interface name. At most nine digits count as a
// number: 999,999,999 fits 32 bits, so neither stoul nor the cast can overflow. Anything else, the
// empty string included, is looked up as a name, and 0 means no such interface.
std::uint32_t IPv6ZoneIndex(const std::string& zone) {
    if (!zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos && zone.size() <= 9) {
        return static_cast<std::uint32_t>(std::stoul(zone));
    }
    return ::if_nametoindex(zone.c_str());
}

}  // namespace platform
