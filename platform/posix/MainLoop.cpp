// SPDX-License-Identifier: MIT
// POSIX backend: the main thread's loop and the timers it runs, on a mutex
// and a condition variable. No timer ever wakes the loop unless it is armed.
#include "platform/MainLoop.h"
#include "platform/MainThreadExceptions.h"
#include "platform/TimerBackend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

using Clock = std::chrono::steady_clock;

namespace {

struct LoopState {
    std::mutex mutex;
    std::condition_variable wake;
    // Every timer has its entry from construction to destruction, with a due
    // time while it is armed: arming and disarming never allocate, so a
    // cycle re-arms its timer also when memory has run out.
    std::map<TTimer*, std::optional<Clock::time_point>> timers;
    std::deque<std::function<void()>> posted;
    bool quit = false;
};

LoopState& State() {
    static LoopState state;
    return state;
}

// Called with the lock held after any change of a timer.
void Rearm(LoopState& s, TTimer& timer) {
    const auto entry = s.timers.find(&timer);
    if (entry == s.timers.end()) return;
    if (TimerAccess::Enabled(timer) && TimerAccess::Interval(timer) > 0) {
        entry->second = Clock::now() + std::chrono::milliseconds(TimerAccess::Interval(timer));
    } else {
        entry->second.reset();
    }
    s.wake.notify_all();
}

// The armed timer that is due first; end() when none is armed.
auto FirstDue(LoopState& s) {
    auto first = s.timers.end();
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
        if (it->second && (first == s.timers.end() || *it->second < *first->second)) first = it;
    }
    return first;
}

}  // namespace

namespace platform {

std::mutex& TimerMutex() { return State().mutex; }

void TimerAdded(TTimer& timer) {
    State().timers.emplace(&timer, std::nullopt);
    Rearm(State(), timer);
}

void TimerChanged(TTimer& timer) { Rearm(State(), timer); }

// Without its entry the loop neither waits for the timer nor runs it.
void TimerRemoved(TTimer& timer) { State().timers.erase(&timer); }

void RunMainLoop() {
    LoopState& s = State();
    std::unique_lock lock(s.mutex);
    while (!s.quit) {
        if (!s.posted.empty()) {
            auto fn = std::move(s.posted.front());
            s.posted.pop_front();
            lock.unlock();
            platform::RunGuarded(fn);
            lock.lock();
            continue;
        }
        auto next = FirstDue(s);
        if (next == s.timers.end()) {
            s.wake.wait(lock);
            continue;
        }
        if (Clock::now() < *next->second) {
            // A copy: the wait releases the lock, and another thread may
            // disarm the timer or free its entry meanwhile.
            const Clock::time_point due = *next->second;
            s.wake.wait_until(lock, due);
            continue;
        }
        TTimer* timer = next->first;
        next->second = Clock::now() + std::chrono::milliseconds(TimerAccess::Interval(*timer));
        auto handler = timer->OnTimer;
        lock.unlock();
        if (handler) platform::RunGuarded([&] { handler(timer); });
        lock.lock();
    }
    s.quit = false;
}

void PostQuit() {
    std::lock_guard lock(State().mutex);
    State().quit = true;
    State().wake.notify_all();
}

void PostToMainThread(std::function<void()> fn) {
    std::lock_guard lock(State().mutex);
    State().posted.push_back(std::move(fn));
    State().wake.notify_all();
}

}  // namespace platform
