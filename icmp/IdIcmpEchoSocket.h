// SPDX-License-Identifier: MIT
#pragma once
// One raw ICMP socket for many echo exchanges at once: the concurrent
// cycle sends every request through it and sorts every datagram it
// receives by identifier and sequence (icmp/EchoPacket.h). The socket is
// made on the first send, with the kernel-side filter on this process's
// identifier and the echo client's time to live, and closed with the object
// (its binding closes it).
#include "icmp/IdRawBase.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class TIdIcmpEchoSocket : public TIdRawBase {
public:
    explicit TIdIcmpEchoSocket(TComponent* owner);

    // Sends a request to an address text; raises as the echo client's send does.
    void Send(const std::string& address, std::span<const std::uint8_t> request);
    bool Open() const { return FOpen; }
    // Makes the socket now rather than at the first send; raises as the send would.
    void Make();
    // The socket, for a wait on it beside others.
    ws::TSocket Handle() { return Binding().SysSocket(); }
    // A datagram queued already (its length, or -1 with the last error set);
    // nothing when none is, or when the system cannot tell without a wait.
    std::optional<std::int32_t> TakeQueued(std::span<std::uint8_t> buffer);
    // Waits up to timeout ms (-2: without limit) for a datagram; false on a
    // time-out, a failed wait and a cancelled one (SocketWaitCancel.h).
    bool WaitReadable(std::int32_t timeout);
    // The next datagram's length, or -1 with the last error set.
    std::int32_t Receive(std::span<std::uint8_t> buffer);

private:
    bool FOpen = false;
};
