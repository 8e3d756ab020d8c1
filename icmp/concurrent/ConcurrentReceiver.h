// SPDX-License-Identifier: MIT
#pragma once
// The concurrent cycle's receiving, on a thread of its own: it takes every
// datagram the cycle's raw sockets queue, as fast as they come and in
// batches (everything queued at each wake), and stamps each with the time it
// was taken. Nothing the cycle does meanwhile (log lines, alerts, a slow
// terminal, an alert program) keeps it from receiving, so a burst of replies
// never overflows the sockets' queues while the turns are being judged, and
// a reply is judged by when it came, not by when the cycle got to it.
// Where the system stamps datagrams (platform/PacketStamps.h), a datagram
// carries that stamp too, and the stamps of the cycle's sends come back
// through here; each pass empties the error queues after the reply queues,
// so the stamp of a request whose reply was taken is never handed over later
// than that reply.
#include "icmp/IdIcmpV6Socket.h"
#include "platform/WinsockAbi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace icmp::concurrent {

struct TReceivedDatagram {
    std::chrono::steady_clock::time_point Taken;
    // The system's receive stamp; with SendStamp, the stamp of a send, and
    // Bytes the request that was sent.
    std::optional<std::int64_t> Stamp;
    bool SendStamp = false;
    bool V6 = false;
    // The datagram's length, or -1 with Error (a Windows Sockets number).
    std::int32_t Count = 0;
    std::int32_t Error = 0;
    std::vector<std::uint8_t> Bytes;  // IPv4: IP header first; IPv6: the ICMPv6 message
    platform::TIcmpV6Peer From;       // IPv6 only
    std::int32_t HopLimit = 0;
};

// The socket library's select on a read list, or, where the system waits on
// more sockets than its set holds (platform/SocketReadyWait.h), that wait:
// the cycle's receiving sockets may be more than 64.
std::int32_t WaitReadable(std::vector<ws::TSocket>& sockets, std::int32_t timeoutMs);

class TConcurrentReceiver {
public:
    using Clock = std::chrono::steady_clock;

    // wake: called on the receiving thread after each batch, for the cycle's wait.
    explicit TConcurrentReceiver(std::function<void()> wake);
    // Stops the thread, which ends within one wait of it.
    ~TConcurrentReceiver();
    TConcurrentReceiver(const TConcurrentReceiver&) = delete;
    TConcurrentReceiver& operator=(const TConcurrentReceiver&) = delete;

    // The sockets to watch, once made (either family may come later than the
    // other; a family may receive on several, each its share of the
    // exchanges), and the size of the requests sent on each, whose send
    // stamps come back.
    void WatchV4(ws::TSocket socket, std::size_t requestSize);
    void WatchV6(ws::TSocket socket, std::size_t requestSize);
    // A socket that only sends (its queue kept empty), whose send stamps come back.
    void WatchSends(ws::TSocket socket, bool v6);
    // Moves what was taken since the last call into batch (cleared first).
    // emptied: a time by which every datagram queued before it had been
    // taken and is in this batch or an earlier one (only ever later).
    void TakeAll(std::vector<TReceivedDatagram>& batch, Clock::time_point& emptied);
    // Whether the thread is taking datagrams it has not handed over yet.
    bool Taking() const { return FTaking.load(); }
    // Whether a stop cancelled the socket waits: the thread takes nothing more.
    bool Cancelled() const { return FCancelled.load(); }

private:
    void Loop(std::stop_token stop);
    // Everything queued on one socket; false when it had nothing.
    bool Drain(ws::TSocket socket, bool v6, bool waited);
    void DrainSendStamps(ws::TSocket socket, bool v6);
    void HandOver(std::optional<Clock::time_point> emptied);
    void Watch(ws::TSocket socket, bool v6, bool receives);

    struct TWatched {
        ws::TSocket Socket;
        bool V6;
        bool Receives;  // false: only its send stamps
    };

    std::function<void()> FWake;
    // The receiving sockets before the sending ones; the thread takes a copy
    // whenever the count of changes moved.
    std::mutex FWatchLock;
    std::vector<TWatched> FWatched;
    std::atomic<std::size_t> FWatchChanges{0};
    std::atomic<std::size_t> FRequestV4{0};
    std::atomic<std::size_t> FRequestV6{0};
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FTaking{false};
    std::mutex FLock;
    std::vector<TReceivedDatagram> FTaken;
    Clock::time_point FEmptied;
    std::vector<TReceivedDatagram> FBatch;  // the thread's own, handed over whole
    std::jthread FThread;
};

}  // namespace icmp::concurrent
