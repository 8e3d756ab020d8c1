// SPDX-License-Identifier: MIT
#pragma once
// A deadline for a request's head (request line and headers), counted from
// the accept or from the end of the connection's previous request. The
// HTTP library's own limit is an idle time: a client that sends a byte now
// and then would keep its slot for ever. A sweeping thread cuts every
// connection whose head is overdue; the library then closes it as if the
// client had gone.
#include "platform/ListeningSocket.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace web {

class THeadDeadline {
public:
    explicit THeadDeadline(std::chrono::milliseconds limit) : FLimit(limit) {}
    THeadDeadline(const THeadDeadline&) = delete;
    THeadDeadline& operator=(const THeadDeadline&) = delete;
    ~THeadDeadline() { Stop(); }

    void Start();
    void Stop();

    // From the server's thread, for each connection (by its identity).
    void Opened(const void* connection, platform::TSocketHandle socket);
    void HeadRead(const void* connection);
    void RequestDone(const void* connection);
    // Before the connection's socket is closed.
    void Closed(const void* connection);

private:
    using TClock = std::chrono::steady_clock;
    struct TEntry {
        platform::TSocketHandle Socket;
        TClock::time_point Begun;
        bool Waiting;  // for a head
    };
    void Sweep();
    void Awaited();  // under FMutex: a head is awaited now

    const std::chrono::milliseconds FLimit;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStopping = false;
    bool FIdle = false;  // the sweeper waits without end: no head is awaited
    std::unordered_map<const void*, TEntry> FEntries;
    std::thread FSweeper;
};

}  // namespace web
