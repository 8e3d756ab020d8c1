// SPDX-License-Identifier: MIT
#pragma once
// The socket stack: the socket primitives as virtual operations, and what the
// stack does itself on top of them (socket creation, host resolution, the
// address tests and conversions, the error check). One stack serves the
// process: GlobalStack, shared by the socket components alive.
#include "platform/WinsockAbi.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Four address bytes in network order.
using TIdIPv4Bytes = std::array<std::uint8_t, 4>;
// An ordered list of sockets for select.
using TIdSocketList = std::vector<ws::TSocket>;

// The start-up information of a stack. Nothing in this system reads it.
class TIdStackVersion {
public:
    virtual ~TIdStackVersion() = default;
    std::uint16_t Version = 0;
    std::uint16_t HighVersion = 0;
    std::int32_t MaxSockets = 0;
    std::int32_t MaxUdpDg = 0;
    std::string Description;
    std::string SystemStatus;
    std::string Name;
};

class TIdStackVersionWinsock : public TIdStackVersion {
public:
    explicit TIdStackVersionWinsock(const ws::TWsaData& data);
};

class TIdStack {
public:
    TIdStack() = default;
    TIdStack(const TIdStack&) = delete;
    TIdStack& operator=(const TIdStack&) = delete;
    virtual ~TIdStack() = default;

    // The primitives; -1 (or InvalidSocket) is a failure, SysLastError tells why.
    virtual std::int32_t SysCloseSocket(ws::TSocket socket) = 0;
    // The dotted address of a host name; raises EIdSocketError when none is found.
    virtual std::string SysHostByName(const std::string& hostName) = 0;
    virtual std::int32_t SysRecv(ws::TSocket socket, void* buffer, std::int32_t length,
                                 std::int32_t flags) = 0;
    // Lists may be absent (nullptr); each present one is left holding its
    // ready sockets. A time-out of -2 waits without limit.
    virtual std::int32_t SysSelect(TIdSocketList* readList, TIdSocketList* writeList,
                                   TIdSocketList* errorList, std::int32_t timeout) = 0;
    virtual std::int32_t SysSendTo(ws::TSocket socket, const void* buffer, std::int32_t length,
                                   std::int32_t flags, const std::string& address, std::int32_t port) = 0;
    // As SysSendTo, the datagram leaving with the given time to live (1 to
    // 255) whatever its socket's is. Only where datagrams can carry one
    // (platform/DatagramTimeToLive.h); elsewhere it fails as a missing
    // entry point does.
    virtual std::int32_t SysSendToWithTimeToLive(ws::TSocket socket, const void* buffer, std::int32_t length,
                                                 std::int32_t flags, const std::string& address,
                                                 std::int32_t port, std::int32_t timeToLive) = 0;
    virtual std::int32_t SysSetSockOpt(ws::TSocket socket, std::int32_t level, std::int32_t optionName,
                                       const void* value, std::int32_t length) = 0;
    // An option's value into value (length: its room, then its size).
    virtual std::int32_t SysGetSockOpt(ws::TSocket socket, std::int32_t level, std::int32_t optionName, void* value,
                                       std::int32_t& length);
    virtual ws::TSocket SysSocket(std::int32_t family, std::int32_t type, std::int32_t protocol) = 0;
    virtual std::int32_t SysShutdown(ws::TSocket socket, std::int32_t how) = 0;
    // "Socket Error # <n>\r\n<text>".
    virtual std::string SocketErrorText(std::int32_t error);
    virtual std::int32_t SysLastError() = 0;
    virtual std::string AddressToText(const TIdIPv4Bytes& address);
    // Raises EConvertError for a piece that is not a number.
    virtual TIdIPv4Bytes TextToAddress(const std::string& text);

    // An open IPv4 socket; raises EIdInvalidSocket.
    ws::TSocket CreateSocket(std::int32_t socketType, std::int32_t protocol);
    std::string ResolveHost(const std::string& host);
    bool IsIPAddress(const std::string& text);
    // Raises EIdSocketError for a result of -1 unless the last error is ignored.
    bool CheckForSocketError(std::int32_t result);
    bool CheckForSocketError(std::int32_t result, std::span<const std::int32_t> ignore);
    [[noreturn]] void RaiseSocketError(std::int32_t error);

protected:
    std::unique_ptr<TIdStackVersion> FStackVersion;
    std::vector<std::string> FLocalAddresses;
};

// "Socket Error # <n>\r\n<text>", as the stack's SocketErrorText gives it.
std::string SocketErrorMessage(std::int32_t error);

// What ResolveHost answers for a host, the name looked up by the system on
// the calling thread without going through any stack: for a thread that may
// still be looking up when the process ends and its stack is gone. Raises
// EIdSocketError with the same numbers and text.
std::string ResolveHostApart(const std::string& host);

// Whether a text is an IPv4 address as the stack reads one (IsIPAddress),
// without a stack: for the settings, read before any socket is made.
bool IsIPv4AddressText(const std::string& text);

// Cuts the text before the first delimiter off the front of text (the
// delimiter too); without one, takes the whole text.
std::string FetchToken(std::string& text, std::string_view delimiter);

// The one stack of the process, or empty; and how many socket components
// share it. Created and freed on one thread, without a lock.
extern std::unique_ptr<TIdStack> GlobalStack;
extern std::int32_t GlobalStackUsers;

void AcquireGlobalStack();
void ReleaseGlobalStack();
