// SPDX-License-Identifier: MIT
#include "icmp/IdRawBase.h"

#include <algorithm>

// Opens a raw socket on demand and sends and receives through it. Sends, waits and reads reach the
// socket through Binding(), so whichever comes first creates it and runs FOnSocketMade. A send
// also keeps the address it went to, for a derived client to compare with a reply's source.
TIdRawBase::TIdRawBase(TComponent* owner) : TIdComponent(owner), FDataBuffer(8192) {}

TIdSocketHandle& TIdRawBase::Binding() {
    if (!FSocketHandle.SocketOpen()) {
        FSocketHandle.AllocateSocket(ws::SockRaw, Protocol);
        if (FOnSocketMade) FOnSocketMade(FSocketHandle);
    }
    FSocketHandle.SetSocketOption(ws::IpProtoIp, ws::IpTtl, &FTimeToLive, sizeof FTimeToLive);
    return FSocketHandle;
}

std::int32_t TIdRawBase::ReceiveBuffer(std::uint8_t* buffer, std::int32_t length, std::int32_t timeout) {
    if (length <= 0 || buffer == nullptr) return 0;
    if (timeout < 0) timeout = ReceiveTimeout;
    if (Binding().WaitReadable(timeout)) return Binding().ReceiveData(buffer, length, 0);
    return 0;
}

std::optional<std::int32_t> TIdRawBase::ReceiveQueued(std::uint8_t* buffer, std::int32_t length) {
    if (length <= 0 || buffer == nullptr) return std::nullopt;
    return Binding().ReceiveQueued(buffer, length);
}

void TIdRawBase::SendBuffer(const std::string& host, std::int32_t port, const std::uint8_t* buffer,
                            std::int32_t size) {
    const std::string address = GlobalStack->ResolveHost(host);
    Binding().SendDatagram(address, port, buffer, size);
    // Reached only when the send did not raise, so a failed send leaves the earlier address. It
    // converts the text resolved above, not host, which a second lookup could resolve differently.
    FSentTo = GlobalStack->TextToAddress(address);
}

std::int32_t TIdRawBase::BufferSize() const {
    return static_cast<std::int32_t>(FDataBuffer.size());
}

void TIdRawBase::SetBufferSize(std::int32_t size) {
    FDataBuffer.resize(static_cast<std::size_t>(std::max<std::int32_t>(size, 0)));
}
