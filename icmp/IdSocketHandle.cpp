// SPDX-License-Identifier: MIT
#include "icmp/IdSocketHandle.h"

#include "icmp/IdException.h"
#include "icmp/IdStack.h"
#include "platform/DatagramTimeToLive.h"
#include "platform/PacketStamps.h"
#include "platform/QueuedDatagram.h"

#include <algorithm>
#include <cstring>

TIdSocketHandle::~TIdSocketHandle() {
    CloseSocket(true);
}

void TIdSocketHandle::Assign(const TIdSocketHandle& source) {
    IP = source.IP;
    Port = source.Port;
    FRemoteIP = source.FRemoteIP;
    FRemotePort = source.FRemotePort;
}

void TIdSocketHandle::AllocateSocket(std::int32_t socketType, std::int32_t protocol) {
    CloseSocket(true);
    FSysSocket = GlobalStack->CreateSocket(socketType, protocol);
    FSocketOpen = true;
    FSocketType = socketType;
}

void TIdSocketHandle::CloseSocket(bool resetLocal) {
    if (!FSocketOpen) return;
    FSocketOpen = false;
    constexpr std::int32_t NoMoreSends = 1;
    // Results ignored: the binding is closed either way. Only a stream has a
    // connection whose sending side a shutdown ends; on a raw or datagram
    // socket, which this binding never connects, it could only fail with
    // "not connected" just before the close.
    if (FSocketType == ws::SockStream) GlobalStack->SysShutdown(FSysSocket, NoMoreSends);
    GlobalStack->SysCloseSocket(FSysSocket);
    ClearBinding(resetLocal);
}

void TIdSocketHandle::ClearBinding(bool resetLocal) {
    FSocketOpen = false;
    FSysSocket = ws::InvalidSocket;
    FSetOptions.clear();
    FSendTimeToLive.reset();
    if (resetLocal) {
        IP.clear();
        Port = 0;
    }
    FRemoteIP.clear();
    FRemotePort = 0;
}

void TIdSocketHandle::SetSocketOption(std::int32_t level, std::int32_t optionName, const void* value,
                                      std::int32_t length) {
    // The raw client sets the time to live at every access of its binding;
    // only the first of those on a socket can change anything, and where
    // the sends carry it, not even that one needs the system.
    if (OptionAlreadySet(level, optionName, value, length)) return;
    if (const std::optional<std::int32_t> carried = TimeToLiveForSends(level, optionName, value, length)) {
        FSendTimeToLive = carried;
        RememberOption(level, optionName, value, length);
        return;
    }
    GlobalStack->CheckForSocketError(GlobalStack->SysSetSockOpt(FSysSocket, level, optionName, value, length));
    // The socket's own time to live holds again, whatever the sends carried.
    if (level == ws::IpProtoIp && optionName == ws::IpTtl) FSendTimeToLive.reset();
    RememberOption(level, optionName, value, length);
}

std::optional<std::int32_t> TIdSocketHandle::TimeToLiveForSends(std::int32_t level, std::int32_t optionName,
                                                                const void* value, std::int32_t length) const {
    // Only values the socket would take: any other still goes to the
    // socket, which refuses it as it always has.
    if (!FSocketOpen || FSocketType == ws::SockStream || level != ws::IpProtoIp || optionName != ws::IpTtl ||
        value == nullptr || length != static_cast<std::int32_t>(sizeof(std::int32_t)) ||
        !platform::DatagramsCarryTimeToLive()) {
        return std::nullopt;
    }
    std::int32_t timeToLive = 0;
    std::memcpy(&timeToLive, value, sizeof timeToLive);
    if (timeToLive < 1 || timeToLive > 255) return std::nullopt;
    return timeToLive;
}

bool TIdSocketHandle::OptionAlreadySet(std::int32_t level, std::int32_t optionName, const void* value,
                                       std::int32_t length) const {
    // A closed binding remembers nothing: its calls fail in the socket library.
    if (!FSocketOpen || value == nullptr) return false;
    return std::any_of(FSetOptions.begin(), FSetOptions.end(), [&](const TSetOption& set) {
        return set.Level == level && set.Name == optionName && set.Length == length &&
               std::memcmp(set.Value.data(), value, static_cast<std::size_t>(length)) == 0;
    });
}

void TIdSocketHandle::RememberOption(std::int32_t level, std::int32_t optionName, const void* value,
                                     std::int32_t length) {
    if (!FSocketOpen || value == nullptr) return;
    std::erase_if(FSetOptions,
                  [&](const TSetOption& set) { return set.Level == level && set.Name == optionName; });
    if (length < 0 || static_cast<std::size_t>(length) > TSetOption{}.Value.size()) return;
    TSetOption set{level, optionName, length, {}};
    std::memcpy(set.Value.data(), value, static_cast<std::size_t>(length));
    FSetOptions.push_back(set);
}

bool TIdSocketHandle::WaitReadable(std::int32_t timeout) {
    if (!FSocketOpen) throw EIdConnClosedGracefully();
    TIdSocketList readList{FSysSocket};
    // A failed select (-1) is no exception here: it is "not readable".
    return GlobalStack->SysSelect(&readList, nullptr, nullptr, timeout) == 1;
}

std::int32_t TIdSocketHandle::ReceiveData(void* buffer, std::int32_t length, std::int32_t flags) {
    // A datagram already queued is taken with its stamp; otherwise the
    // receive waits as it always did.
    if (flags == 0 && platform::TellsQueuedDatagrams()) {
        if (const std::optional<std::int32_t> got =
                platform::ReceiveQueuedStamped(FSysSocket, buffer, length, FReceiveStamp)) {
            return *got;
        }
    }
    FReceiveStamp.reset();
    return GlobalStack->SysRecv(FSysSocket, buffer, length, flags);
}

std::optional<std::int32_t> TIdSocketHandle::ReceiveQueued(void* buffer, std::int32_t length) {
    if (!FSocketOpen) throw EIdConnClosedGracefully();
    if (platform::TellsQueuedDatagrams()) return platform::ReceiveQueuedStamped(FSysSocket, buffer, length, FReceiveStamp);
    FReceiveStamp.reset();
    return platform::ReceiveQueuedDatagram(FSysSocket, buffer, length);
}

void TIdSocketHandle::SendDatagram(const std::string& address, std::int32_t port, const void* buffer,
                                   std::int32_t size) {
    constexpr std::int32_t MessageTooLong = 10040;
    const std::int32_t result =
        FSendTimeToLive
            ? GlobalStack->SysSendToWithTimeToLive(FSysSocket, buffer, size, 0, address, port, *FSendTimeToLive)
            : GlobalStack->SysSendTo(FSysSocket, buffer, size, 0, address, port);
    if (result == -1) {
        if (GlobalStack->SysLastError() == MessageTooLong) throw EIdPackageSizeTooBig();
        GlobalStack->CheckForSocketError(-1);
    } else if (result != size) {
        throw EIdNotAllBytesSent();
    }
}
