// SPDX-License-Identifier: MIT
// Win32 backend: the raw ICMPv6 socket of the IPv6 echo path through Winsock 2
// (ws2_32.dll), which the Windows Sockets 1.1 library of the IPv4 path sits
// on: its socket handles are the same, so that library's select waits on
// them. The system computes the ICMPv6 checksum of every send. The hop limit
// of a received message comes with WSARecvMsg (IPV6_HOPLIMIT); Windows has
// no ICMPv6 socket filter, so the client's own matching sorts every message.
#include "platform/IcmpV6Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Winsock 2 started once for the process (the 1.1 library's start-up is
// that library's own); 0 or the failure's number.
int StartWinsock2() {
    static const int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

LPFN_WSARECVMSG ReceiveMessageFunction(SOCKET s) {
    static std::once_flag once;
    static LPFN_WSARECVMSG function = nullptr;
    std::call_once(once, [s] {
        GUID id = WSAID_WSARECVMSG;
        DWORD returned = 0;
        if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &returned,
                     nullptr, nullptr) != 0) {
            function = nullptr;
        }
    });
    return function;
}

sockaddr_in6 SocketAddress(const TIcmpV6Peer& peer) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    std::memcpy(&address.sin6_addr, peer.Address.data(), peer.Address.size());
    address.sin6_scope_id = peer.ScopeId;
    return address;
}

}  // namespace

ws::TSocket OpenIcmpV6Socket(std::int32_t& error) {
    if (const int started = StartWinsock2(); started != 0) {
        error = started;
        return ws::InvalidSocket;
    }
    const SOCKET s = ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return ws::InvalidSocket;
    }
    // The hop limit of each message received, where the system tells it.
    const DWORD on = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_HOPLIMIT, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<ws::TSocket>(s);
}

void CloseIcmpV6Socket(ws::TSocket socket) {
    if (socket != ws::InvalidSocket) ::closesocket(static_cast<SOCKET>(socket));
}

bool AttachIcmpV6EchoFilter(ws::TSocket, std::span<const std::uint8_t, 2>) {
    return false;
}

std::int32_t SendIcmpV6(ws::TSocket socket, std::span<const std::uint8_t> message, const TIcmpV6Peer& to,
                        std::int32_t hopLimit, std::int32_t& error) {
    const auto s = static_cast<SOCKET>(socket);
    const DWORD hops = static_cast<DWORD>(hopLimit);
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, reinterpret_cast<const char*>(&hops), sizeof hops) != 0) {
        error = WSAGetLastError();
        return ws::SocketError;
    }
    const sockaddr_in6 address = SocketAddress(to);
    const int sent = ::sendto(s, reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), 0,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent == SOCKET_ERROR) {
        error = WSAGetLastError();
        return ws::SocketError;
    }
    return sent;
}

std::int32_t ReceiveIcmpV6(ws::TSocket socket, std::span<std::uint8_t> buffer, bool queuedOnly, TIcmpV6Peer& from,
                           std::int32_t& hopLimit, std::int32_t& error, std::optional<std::int64_t>* stamp) {
    // No system stamps here: the caller stamps next to this call.
    if (stamp != nullptr) stamp->reset();
    // A blocking socket cannot be asked without a wait: the caller waits.
    if (queuedOnly) {
        error = WSAEWOULDBLOCK;
        return ws::SocketError;
    }
    const auto s = static_cast<SOCKET>(socket);
    sockaddr_in6 sender{};
    hopLimit = 0;
    int got = 0;
    if (const LPFN_WSARECVMSG receive = ReceiveMessageFunction(s)) {
        WSABUF part{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
        char control[WSA_CMSG_SPACE(sizeof(INT)) * 2] = {};
        WSAMSG header{};
        header.name = reinterpret_cast<sockaddr*>(&sender);
        header.namelen = sizeof sender;
        header.lpBuffers = &part;
        header.dwBufferCount = 1;
        header.Control = WSABUF{sizeof control, control};
        DWORD received = 0;
        if (receive(s, &header, &received, nullptr, nullptr) != 0) {
            error = WSAGetLastError();
            return ws::SocketError;
        }
        if ((header.dwFlags & MSG_TRUNC) != 0) {
            error = WSAEMSGSIZE;
            return ws::SocketError;
        }
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&header); c != nullptr; c = WSA_CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
                INT limit = 0;
                std::memcpy(&limit, WSA_CMSG_DATA(c), sizeof limit);
                hopLimit = limit;
            }
        }
        got = static_cast<int>(received);
    } else {
        int length = sizeof sender;
        got = ::recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                         reinterpret_cast<sockaddr*>(&sender), &length);
        if (got == SOCKET_ERROR) {
            error = WSAGetLastError();
            return ws::SocketError;
        }
    }
    std::memcpy(from.Address.data(), &sender.sin6_addr, from.Address.size());
    from.ScopeId = sender.sin6_scope_id;
    return got;
}

std::int32_t LookupIPv6Host(const std::string& name, TIcmpV6Peer& found) {
    if (const int started = StartWinsock2(); started != 0) return started;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* result = nullptr;
    // Its failures are Windows Sockets numbers already (11001 and so on).
    if (const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &result); code != 0) return code;
    std::int32_t status = WSANO_DATA;
    for (const addrinfo* each = result; each != nullptr; each = each->ai_next) {
        if (each->ai_family != AF_INET6) continue;
        const auto* address = reinterpret_cast<const sockaddr_in6*>(each->ai_addr);
        std::memcpy(found.Address.data(), &address->sin6_addr, found.Address.size());
        found.ScopeId = address->sin6_scope_id;
        status = 0;
        break;
    }
    ::freeaddrinfo(result);
    return status;
}

std::uint32_t IPv6ZoneIndex(const std::string& zone) {
    // Windows writes zones as numbers ("fe80::1%12").
    if (zone.empty() || zone.size() > 9 || zone.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<std::uint32_t>(std::stoul(zone));
}

}  // namespace platform
