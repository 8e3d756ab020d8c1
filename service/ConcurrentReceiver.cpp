// SPDX-License-Identifier: MIT
#include "service/ConcurrentReceiver.h"

#include "icmp/IdIcmpClient.h"
#include "icmp/IdStack.h"
#include "platform/IcmpV6Socket.h"
#include "platform/QueuedDatagram.h"
#include "platform/SocketWaitCancel.h"

#include <array>

namespace {

// How long one wait lasts at most: a socket made meanwhile is watched from
// the next one on, and a stop is seen within it.
constexpr std::int32_t WaitMs = 20;
// Datagrams taken from one socket before the batch is handed over.
constexpr int BatchLimit = 1024;

}  // namespace

TConcurrentReceiver::TConcurrentReceiver(std::function<void()> wake) : FWake(std::move(wake)) {
    FThread = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

TConcurrentReceiver::~TConcurrentReceiver() {
    FThread.request_stop();
}

void TConcurrentReceiver::WatchV4(ws::TSocket socket) { FV4.store(socket); }

void TConcurrentReceiver::WatchV6(ws::TSocket socket) { FV6.store(socket); }

void TConcurrentReceiver::TakeAll(std::vector<TReceivedDatagram>& batch) {
    batch.clear();
    const std::lock_guard lock(FLock);
    batch.swap(FTaken);
}

void TConcurrentReceiver::Loop(std::stop_token stop) {
    TIdSocketList ready;
    while (!stop.stop_requested()) {
        ready.clear();
        const ws::TSocket v4 = FV4.load();
        const ws::TSocket v6 = FV6.load();
        if (v4 != ws::InvalidSocket) ready.push_back(v4);
        if (v6 != ws::InvalidSocket) ready.push_back(v6);
        bool readable = false;
        if (ready.empty()) {
            // No socket (the system refused it): only a stop is watched for.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            readable = GlobalStack->SysSelect(&ready, nullptr, nullptr, WaitMs) >= 1;
        }
        if (!readable) {
            if (platform::SocketWaitsCancelled()) {
                FCancelled.store(true);
                FWake();
                return;
            }
            continue;
        }
        bool more = true;
        bool waited = true;
        // Until both queues are empty: replies keep coming while a batch is taken.
        while (more && !stop.stop_requested()) {
            more = false;
            for (const ws::TSocket socket : ready) more = Drain(socket, socket == v6, waited) || more;
            waited = false;
            if (!FBatch.empty()) {
                {
                    const std::lock_guard lock(FLock);
                    if (FTaken.empty()) {
                        FTaken.swap(FBatch);
                    } else {
                        FTaken.insert(FTaken.end(), std::make_move_iterator(FBatch.begin()),
                                      std::make_move_iterator(FBatch.end()));
                    }
                }
                FBatch.clear();
                FWake();
            }
        }
    }
}

bool TConcurrentReceiver::Drain(ws::TSocket socket, bool v6, bool waited) {
    std::array<std::uint8_t, TIdIcmpClient::PacketBufferSize> buffer{};
    bool took = false;
    for (int i = 0; i < BatchLimit; ++i) {
        TReceivedDatagram got;
        if (v6) {
            buffer.fill(0);
            // Where the system cannot take without a wait, one receive after
            // the wait said a message is there.
            got.Count = platform::ReceiveIcmpV6(socket, buffer, !(waited && i == 0), got.From, got.HopLimit, got.Error);
            if (got.Count == -1 && got.Error == ws::WsaEwouldblock) break;
        } else {
            std::optional<std::int32_t> count = platform::ReceiveQueuedDatagram(socket, buffer.data(), buffer.size());
            if (!count && waited && i == 0) count = GlobalStack->SysRecv(socket, buffer.data(), buffer.size(), 0);
            if (!count) break;
            got.Count = *count;
            if (got.Count == -1) got.Error = GlobalStack->SysLastError();
        }
        got.Taken = Clock::now();
        got.V6 = v6;
        const std::size_t keep = got.Count > 0 ? static_cast<std::size_t>(got.Count)
                                 : got.Error == ws::WsaEmsgsize ? buffer.size()
                                                               : 0;
        got.Bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
        FBatch.push_back(std::move(got));
        took = true;
        // A failed receive other than a full buffer would fail again at once.
        if (FBatch.back().Count == -1 && FBatch.back().Error != ws::WsaEmsgsize) break;
    }
    return took;
}
