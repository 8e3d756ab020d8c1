// SPDX-License-Identifier: MIT
#pragma once
// The raw-socket client base: owns a binding, opens a raw socket in it on
// first use with the IP time to live set, sends a buffer to a host and
// receives into a buffer with a time-out.
#include "icmp/IdComponent.h"
#include "icmp/IdSocketHandle.h"
#include "icmp/IdStack.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TIdRawBase : public TIdComponent {
public:
    explicit TIdRawBase(TComponent* owner);

    // Opens a socket if none is open and sets the time to live, at every access.
    TIdSocketHandle& Binding();
    // Bytes received; 0 when nothing came in time or the arguments are
    // unusable; -1 passed through. A negative timeout means ReceiveTimeout.
    std::int32_t ReceiveBuffer(std::uint8_t* buffer, std::int32_t length, std::int32_t timeout = -1);
    // A datagram queued already, taken without a wait (which alone sees a
    // cancel); nothing when none is queued or the arguments are unusable.
    // For the first receive after a send, where the answer is often queued
    // before the send returns.
    std::optional<std::int32_t> ReceiveQueued(std::uint8_t* buffer, std::int32_t length);
    // Resolves the host afresh and sends; raises on failure.
    void SendBuffer(const std::string& host, std::int32_t port, const std::uint8_t* buffer,
                    std::int32_t size);

    std::int32_t BufferSize() const;
    void SetBufferSize(std::int32_t size);

    std::string Host;
    std::int32_t Port = 0;
    std::int32_t Protocol = 255;

protected:
    std::int32_t ReceiveTimeout = 0;
    // The address the last SendBuffer went to, as resolved then: a reply
    // answers only from there.
    TIdIPv4Bytes FSentTo{};
    // Called with the binding right after a new socket is made in it, before
    // any option is set or anything sent; a client's chance to prepare it.
    std::function<void(TIdSocketHandle&)> FOnSocketMade;

private:
    TIdSocketHandle FSocketHandle;
    // Kept for its property; nothing on the echo road uses it.
    std::vector<std::uint8_t> FDataBuffer;
    const std::int32_t FTimeToLive = 128;
};
