// SPDX-License-Identifier: MIT
#include "icmp/IdIcmpEchoSocket.h"

#include "icmp/EchoPacket.h"

// Sends and receives echo datagrams over the one raw socket that Binding supplies. The constructor
// only sets the protocol and a hook that attaches the echo filter once the socket is made; reading
// is split into a queued take, a wait and a receive.
TIdIcmpEchoSocket::TIdIcmpEchoSocket(TComponent* owner) : TIdRawBase(owner) {
    Protocol = 1;
    FOnSocketMade = [](TIdSocketHandle& binding) { AttachEchoFilter(binding); };
}

void TIdIcmpEchoSocket::Send(const std::string& address, std::span<const std::uint8_t> request) {
    TIdSocketHandle& binding = Binding();
    // Set before the send, so a send that raises still leaves Open true.
    FOpen = true;
    binding.SendDatagram(address, Port, request.data(), static_cast<std::int32_t>(request.size()));
}

void TIdIcmpEchoSocket::Make() {
    Binding();
    FOpen = true;
}

std::optional<std::int32_t> TIdIcmpEchoSocket::TakeQueued(std::span<std::uint8_t> buffer) {
    return ReceiveQueued(buffer.data(), static_cast<std::int32_t>(buffer.size()));
}

bool TIdIcmpEchoSocket::WaitReadable(std::int32_t timeout) {
    return Binding().WaitReadable(timeout);
}

std::int32_t TIdIcmpEchoSocket::Receive(std::span<std::uint8_t> buffer) {
    return Binding().ReceiveData(buffer.data(), static_cast<std::int32_t>(buffer.size()), 0);
}
