// SPDX-License-Identifier: MIT
#include "icmp/concurrent/ConcurrentReceiver.h"

#include "icmp/IdIcmpClient.h"
#include "icmp/IdStack.h"
#include "platform/IcmpV6Socket.h"
#include "platform/PacketStamps.h"
#include "platform/QueuedDatagram.h"
#include "platform/SocketReadyWait.h"
#include "platform/SocketWaitCancel.h"

#include <algorithm>
#include <array>

namespace icmp::concurrent {

namespace {

// How long one wait lasts at most: a socket made meanwhile is watched from
// the next one on, and a stop is seen within it.
constexpr std::int32_t WaitMs = 20;
// Datagrams taken from one socket before the batch is handed over.
constexpr int BatchLimit = 1024;

}  // namespace

std::int32_t WaitReadable(std::vector<ws::TSocket>& sockets, std::int32_t timeoutMs) {
    if (const std::optional<std::int32_t> ready = platform::WaitReadable(sockets, timeoutMs)) return *ready;
    return GlobalStack->SysSelect(&sockets, nullptr, nullptr, timeoutMs);
}

TConcurrentReceiver::TConcurrentReceiver(std::function<void()> wake) : FWake(std::move(wake)) {
    FThread = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

TConcurrentReceiver::~TConcurrentReceiver() {
    FThread.request_stop();
}

void TConcurrentReceiver::WatchV4(ws::TSocket socket, std::size_t requestSize) {
    FRequestV4.store(requestSize);
    Watch(socket, false, true);
}

void TConcurrentReceiver::WatchV6(ws::TSocket socket, std::size_t requestSize) {
    FRequestV6.store(requestSize);
    Watch(socket, true, true);
}

void TConcurrentReceiver::WatchSends(ws::TSocket socket, bool v6) { Watch(socket, v6, false); }

void TConcurrentReceiver::Watch(ws::TSocket socket, bool v6, bool receives) {
    const std::lock_guard lock(FWatchLock);
    const auto sendsFrom = std::find_if(FWatched.begin(), FWatched.end(), [](const TWatched& w) { return !w.Receives; });
    FWatched.insert(receives ? sendsFrom : FWatched.end(), TWatched{socket, v6, receives});
    ++FWatchChanges;
}

void TConcurrentReceiver::TakeAll(std::vector<TReceivedDatagram>& batch, Clock::time_point& emptied) {
    batch.clear();
    const std::lock_guard lock(FLock);
    batch.swap(FTaken);
    emptied = std::max(emptied, FEmptied);
}

void TConcurrentReceiver::HandOver(std::optional<Clock::time_point> emptied) {
    {
        const std::lock_guard lock(FLock);
        if (FTaken.empty()) {
            FTaken.swap(FBatch);
        } else {
            FTaken.insert(FTaken.end(), std::make_move_iterator(FBatch.begin()), std::make_move_iterator(FBatch.end()));
        }
        if (emptied) FEmptied = std::max(FEmptied, *emptied);
    }
    FBatch.clear();
}

void TConcurrentReceiver::Loop(std::stop_token stop) {
    TIdSocketList ready;
    TIdSocketList all;
    std::vector<TWatched> watched;
    std::size_t seen = 0;
    while (!stop.stop_requested()) {
        // The receiving sockets first: a round takes a reply before the
        // send stamp of its request, which was queued before the reply.
        if (const std::size_t changes = FWatchChanges.load(); changes != seen) {
            const std::lock_guard lock(FWatchLock);
            watched = FWatched;
            seen = FWatchChanges.load();
            all.clear();
            for (const TWatched& w : watched) all.push_back(w.Socket);
        }
        ready = all;
        bool readable = false;
        // Nothing queued before the wait began, when it ends with nothing.
        const Clock::time_point waitBegan = Clock::now();
        if (ready.empty()) {
            // No socket (the system refused it): only a stop is watched for.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            readable = WaitReadable(ready, WaitMs) >= 1;
        }
        if (!readable) {
            if (platform::SocketWaitsCancelled()) {
                FCancelled.store(true);
                FWake();
                return;
            }
            if (!ready.empty()) {
                HandOver(waitBegan);
                FWake();
            }
            continue;
        }
        // Where a receive can tell an empty queue, each round takes from
        // every socket that holds something when it begins, not only from
        // those the wait named: only then does an empty round prove that
        // nothing came before it. Which ones hold something is asked of all
        // of them at once: with a socket per share, receiving on each that
        // is empty would cost a system call per socket and round.
        const bool tells = platform::TellsQueuedDatagrams();
        FTaking.store(true);
        bool more = true;
        bool waited = true;
        // Until both queues are empty: replies keep coming while a batch is
        // taken. A round that finds them empty proves that everything queued
        // before it began has been taken.
        while (more && !stop.stop_requested()) {
            more = false;
            const Clock::time_point roundBegan = Clock::now();
            if (tells) {
                ready = all;
                if (WaitReadable(ready, 0) < 0) ready = all;
            }
            for (const TWatched& w : watched) {
                if (std::find(ready.begin(), ready.end(), w.Socket) == ready.end()) continue;
                if (w.Receives) more = Drain(w.Socket, w.V6, waited) || more;
                DrainSendStamps(w.Socket, w.V6);
            }
            waited = false;
            if (!FBatch.empty() || !more) {
                HandOver(more || !tells ? std::nullopt : std::optional<Clock::time_point>(roundBegan));
                if (!more) FTaking.store(false);
                FWake();
            }
        }
        FTaking.store(false);
    }
}

void TConcurrentReceiver::DrainSendStamps(ws::TSocket socket, bool v6) {
    const std::size_t size = (v6 ? FRequestV6 : FRequestV4).load();
    if (size == 0) return;
    std::array<std::uint8_t, TIdIcmpClient::PacketBufferSize> request{};
    const std::span<std::uint8_t> tail = std::span(request).first(std::min(size, request.size()));
    while (const std::optional<platform::TPacketStamp> stamp = platform::TakeSendStamp(socket, tail)) {
        TReceivedDatagram got;
        got.Taken = Clock::now();
        got.Stamp = *stamp;
        got.SendStamp = true;
        got.V6 = v6;
        got.Count = static_cast<std::int32_t>(tail.size());
        got.Bytes.assign(tail.begin(), tail.end());
        FBatch.push_back(std::move(got));
    }
}

bool TConcurrentReceiver::Drain(ws::TSocket socket, bool v6, bool waited) {
    std::array<std::uint8_t, TIdIcmpClient::PacketBufferSize> buffer{};
    bool took = false;
    for (int i = 0; i < BatchLimit; ++i) {
        TReceivedDatagram got;
        // Where the system cannot take without a wait, one receive after
        // the wait said a message is there.
        const bool mayWait = waited && i == 0 && !platform::TellsQueuedDatagrams();
        if (v6) {
            buffer.fill(0);
            got.Count = platform::ReceiveIcmpV6(socket, buffer, !mayWait, got.From, got.HopLimit, got.Error,
                                                &got.Stamp);
            if (got.Count == -1 && got.Error == ws::WsaEwouldblock) break;
        } else {
            std::optional<std::int32_t> count =
                platform::ReceiveQueuedStamped(socket, buffer.data(), static_cast<std::int32_t>(buffer.size()), got.Stamp);
            if (!count && mayWait) count = GlobalStack->SysRecv(socket, buffer.data(), buffer.size(), 0);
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

}  // namespace icmp::concurrent
