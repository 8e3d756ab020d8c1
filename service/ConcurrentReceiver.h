// SPDX-License-Identifier: MIT
#pragma once
// The concurrent cycle's receiving, on a thread of its own: it takes every
// datagram the cycle's raw sockets queue, as fast as they come and in
// batches (everything queued at each wake), and stamps each with the time it
// was taken. Nothing the cycle does meanwhile (log lines, alerts, a slow
// terminal, an alert program) keeps it from receiving, so a burst of replies
// never overflows the sockets' queues while the turns are being judged, and
// a reply is judged by when it came, not by when the cycle got to it.
#include "icmp/IdIcmpV6Socket.h"
#include "platform/WinsockAbi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct TReceivedDatagram {
    std::chrono::steady_clock::time_point Taken;
    bool V6 = false;
    // The datagram's length, or -1 with Error (a Windows Sockets number).
    std::int32_t Count = 0;
    std::int32_t Error = 0;
    std::vector<std::uint8_t> Bytes;  // IPv4: IP header first; IPv6: the ICMPv6 message
    platform::TIcmpV6Peer From;       // IPv6 only
    std::int32_t HopLimit = 0;
};

class TConcurrentReceiver {
public:
    using Clock = std::chrono::steady_clock;

    // wake: called on the receiving thread after each batch, for the cycle's wait.
    explicit TConcurrentReceiver(std::function<void()> wake);
    // Stops the thread, which ends within one wait of it.
    ~TConcurrentReceiver();
    TConcurrentReceiver(const TConcurrentReceiver&) = delete;
    TConcurrentReceiver& operator=(const TConcurrentReceiver&) = delete;

    // The sockets to watch, once made (either may come later than the other).
    void WatchV4(ws::TSocket socket);
    void WatchV6(ws::TSocket socket);
    // Moves what was taken since the last call into batch (cleared first).
    void TakeAll(std::vector<TReceivedDatagram>& batch);
    // Whether a stop cancelled the socket waits: the thread takes nothing more.
    bool Cancelled() const { return FCancelled.load(); }

private:
    void Loop(std::stop_token stop);
    // Everything queued on one socket; false when it had nothing.
    bool Drain(ws::TSocket socket, bool v6, bool waited);

    std::function<void()> FWake;
    std::atomic<ws::TSocket> FV4{ws::InvalidSocket};
    std::atomic<ws::TSocket> FV6{ws::InvalidSocket};
    std::atomic<bool> FCancelled{false};
    std::mutex FLock;
    std::vector<TReceivedDatagram> FTaken;
    std::vector<TReceivedDatagram> FBatch;  // the thread's own, handed over whole
    std::jthread FThread;
};
