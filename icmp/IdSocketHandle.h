// SPDX-License-Identifier: MIT
#pragma once
// The socket binding: holds at most one open socket and offers what the echo
// client does with it. Every call goes through GlobalStack.
#include "platform/WinsockAbi.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TIdSocketHandle {
public:
    TIdSocketHandle() = default;
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;
    virtual ~TIdSocketHandle();

    // Takes the local and remote parts of another binding (not its socket).
    void Assign(const TIdSocketHandle& source);

    // Opens a new socket, closing an open one first; stays closed on failure.
    void AllocateSocket(std::int32_t socketType, std::int32_t protocol);
    virtual void CloseSocket(bool resetLocal = true);
    void ClearBinding(bool resetLocal);
    // Raises EIdSocketError when the option cannot be set. Setting an option
    // to the value it already has on this socket makes no call. A time to
    // live (1 to 255) for a datagram or raw socket makes none either where
    // datagrams can carry it: every later send of this binding carries it.
    void SetSocketOption(std::int32_t level, std::int32_t optionName, const void* value,
                         std::int32_t length);
    // True only when a datagram can be read at once; a failed wait is false.
    // Raises EIdConnClosedGracefully on a closed binding.
    bool WaitReadable(std::int32_t timeout);
    // The datagram's length, or -1 (not raised).
    std::int32_t ReceiveData(void* buffer, std::int32_t length, std::int32_t flags);
    // A datagram queued already, as ReceiveData gives it, taken without a
    // wait (a cancel goes unseen); nothing when none is queued or the system
    // cannot tell without waiting. Raises EIdConnClosedGracefully on a
    // closed binding.
    std::optional<std::int32_t> ReceiveQueued(void* buffer, std::int32_t length);
    // The system's receive stamp of the last datagram received, where the
    // socket asked for stamps (platform/PacketStamps.h).
    std::optional<std::int64_t> LastReceiveStamp() const { return FReceiveStamp; }
    // Raises when the send fails or falls short.
    void SendDatagram(const std::string& address, std::int32_t port, const void* buffer,
                      std::int32_t size);

    ws::TSocket SysSocket() const { return FSysSocket; }
    bool SocketOpen() const { return FSocketOpen; }
    const std::string& RemoteIP() const { return FRemoteIP; }
    std::int32_t RemotePort() const { return FRemotePort; }

    std::string IP;
    std::int32_t Port = 0;

private:
    // An option value set on the open socket; values longer than Value are
    // not remembered and always reach the socket.
    struct TSetOption {
        std::int32_t Level = 0;
        std::int32_t Name = 0;
        std::int32_t Length = 0;
        std::array<std::uint8_t, 16> Value{};
    };
    bool OptionAlreadySet(std::int32_t level, std::int32_t optionName, const void* value,
                          std::int32_t length) const;
    void RememberOption(std::int32_t level, std::int32_t optionName, const void* value, std::int32_t length);

    ws::TSocket FSysSocket = ws::InvalidSocket;
    bool FSocketOpen = false;
    std::int32_t FSocketType = 0;  // of the open socket
    std::string FRemoteIP;
    std::int32_t FRemotePort = 0;
    // The option's value when it is a time to live that the sends can
    // carry; nothing when it must go to the socket.
    std::optional<std::int32_t> TimeToLiveForSends(std::int32_t level, std::int32_t optionName, const void* value,
                                                   std::int32_t length) const;

    // What has been set on the open socket; emptied whenever it is closed.
    std::vector<TSetOption> FSetOptions;
    // The time to live that every send carries, when it is not the socket's.
    std::optional<std::int32_t> FSendTimeToLive;
    std::optional<std::int64_t> FReceiveStamp;
};
