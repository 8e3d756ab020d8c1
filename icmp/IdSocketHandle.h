#pragma once
// The socket binding: holds at most one open socket and offers what the echo
// client does with it. Every call goes through GlobalStack.
#include "platform/WinsockAbi.h"

#include <cstdint>
#include <string>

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
    // Raises EIdSocketError when the option cannot be set.
    void SetSocketOption(std::int32_t level, std::int32_t optionName, const void* value,
                         std::int32_t length);
    // True only when a datagram can be read at once; a failed wait is false.
    // Raises EIdConnClosedGracefully on a closed binding.
    bool WaitReadable(std::int32_t timeout);
    // The datagram's length, or -1 (not raised).
    std::int32_t ReceiveData(void* buffer, std::int32_t length, std::int32_t flags);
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
    ws::TSocket FSysSocket = ws::InvalidSocket;
    bool FSocketOpen = false;
    std::string FRemoteIP;
    std::int32_t FRemotePort = 0;
};
