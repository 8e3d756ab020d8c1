// SPDX-License-Identifier: MIT
#include "web/HeadDeadline.h"

#include <algorithm>

void THeadDeadline::Start() {
    Stop();
    FStopping = false;
    FSweeper = std::thread([this] { Sweep(); });
}

void THeadDeadline::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        FEntries.clear();
    }
    FWake.notify_all();
    if (FSweeper.joinable()) FSweeper.join();
}

void THeadDeadline::Opened(const void* connection, platform::TSocketHandle socket) {
    std::lock_guard lock(FMutex);
    FEntries.insert_or_assign(connection, TEntry{socket, TClock::now(), true});
}

void THeadDeadline::HeadRead(const void* connection) {
    std::lock_guard lock(FMutex);
    if (const auto found = FEntries.find(connection); found != FEntries.end()) found->second.Waiting = false;
}

void THeadDeadline::RequestDone(const void* connection) {
    std::lock_guard lock(FMutex);
    if (const auto found = FEntries.find(connection); found != FEntries.end()) {
        found->second.Begun = TClock::now();
        found->second.Waiting = true;
    }
}

void THeadDeadline::Closed(const void* connection) {
    std::lock_guard lock(FMutex);
    FEntries.erase(connection);
}

void THeadDeadline::Sweep() {
    // A quarter of the limit late at most.
    const auto period = std::max<std::chrono::milliseconds>(FLimit / 4, std::chrono::milliseconds(50));
    std::unique_lock lock(FMutex);
    while (!FStopping) {
        FWake.wait_for(lock, period);
        const TClock::time_point now = TClock::now();
        // Under the lock: a socket is closed only after Closed, so each one
        // cut here is still the connection's own.
        for (auto& [connection, entry] : FEntries) {
            if (entry.Waiting && now - entry.Begun >= FLimit) {
                entry.Waiting = false;
                platform::ShutdownSocket(entry.Socket);
            }
        }
    }
}
