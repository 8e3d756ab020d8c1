// SPDX-License-Identifier: MIT
#include "web/HeadDeadline.h"

#include <optional>

namespace web {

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
    Awaited();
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
        Awaited();
    }
}

void THeadDeadline::Awaited() {
    if (!FIdle) return;
    FIdle = false;
    FWake.notify_all();
}

void THeadDeadline::Closed(const void* connection) {
    std::lock_guard lock(FMutex);
    FEntries.erase(connection);
}

void THeadDeadline::Sweep() {
    // Heads due this close together are cut in one round.
    constexpr std::chrono::milliseconds together(100);
    std::unique_lock lock(FMutex);
    while (!FStopping) {
        const TClock::time_point now = TClock::now();
        std::optional<TClock::time_point> next;
        // Under the lock: a socket is closed only after Closed, so each one
        // cut here is still the connection's own.
        for (auto& [connection, entry] : FEntries) {
            if (!entry.Waiting) continue;
            const TClock::time_point due = entry.Begun + FLimit;
            if (due <= now) {
                entry.Waiting = false;
                platform::ShutdownSocket(entry.Socket);
            } else if (!next || due < *next) {
                next = due;
            }
        }
        // With no head awaited the thread sleeps until one is: an idle
        // service does not wake for it.
        FIdle = !next;
        if (next) {
            FWake.wait_until(lock, *next + together);
        } else {
            FWake.wait(lock);
        }
    }
}

}  // namespace web
