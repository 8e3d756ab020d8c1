// SPDX-License-Identifier: MIT
#pragma once
// A thread that writes what another thread hands it, so that the handing
// thread never waits on a file. Items wait in a bounded queue: one posted
// beyond the bound drops the oldest waiting (a bound of 1 keeps only the
// newest). Stopping writes everything still waiting first.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

template <typename TItem>
class TBackgroundWriter {
public:
    // Both run on the writer's thread and must not raise.
    using TWrite = std::function<void(TItem& item)>;
    using TTask = std::function<void()>;

    explicit TBackgroundWriter(std::size_t capacity) : FCapacity(capacity) {}
    TBackgroundWriter(const TBackgroundWriter&) = delete;
    TBackgroundWriter& operator=(const TBackgroundWriter&) = delete;
    ~TBackgroundWriter() { Stop(); }

    bool Started() const { return FThread.joinable(); }

    // Starts the thread. It runs first (Flush waits for it) before any item.
    void Start(TWrite write, TTask first = {}) {
        FWrite = std::move(write);
        if (first) FBusy = true;
        FThread = std::thread([this, first = std::move(first)] {
            if (first) {
                first();
                std::lock_guard lock(FMutex);
                FBusy = false;
            }
            FChanged.notify_all();
            Run();
        });
    }

    void Post(TItem item) {
        {
            std::lock_guard lock(FMutex);
            if (FPending.size() >= FCapacity) FPending.pop_front();
            FPending.push_back(std::move(item));
        }
        FChanged.notify_all();
    }

    // Waits until every item so far is written.
    void Flush() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return Idle(); });
    }

    // Waits until the writer is idle, makes change while it stays so, then has
    // the writer run task before any item posted afterwards.
    void Interpose(const TTask& change, TTask task) {
        {
            std::unique_lock lock(FMutex);
            FChanged.wait(lock, [this] { return Idle(); });
            if (change) change();
            FTask = std::move(task);
        }
        FChanged.notify_all();
    }

    // Writes what is still waiting, then ends the thread.
    void Stop() {
        if (!FThread.joinable()) return;
        {
            std::lock_guard lock(FMutex);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

private:
    bool Idle() const { return FPending.empty() && !FBusy; }

    void Run() noexcept {
        std::unique_lock lock(FMutex);
        for (;;) {
            FChanged.wait(lock, [this] { return FQuit || FTask || !FPending.empty(); });
            if (FTask) {
                TTask task = std::move(FTask);
                FTask = nullptr;
                FBusy = true;
                lock.unlock();
                task();
                lock.lock();
                FBusy = false;
                FChanged.notify_all();
                continue;
            }
            if (FPending.empty()) return;  // quitting with nothing left to write
            // Moving the item out takes no memory.
            TItem item = std::move(FPending.front());
            FPending.pop_front();
            FBusy = true;
            lock.unlock();
            FWrite(item);
            lock.lock();
            FBusy = false;
            FChanged.notify_all();
        }
    }

    const std::size_t FCapacity;
    TWrite FWrite;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TItem> FPending;
    TTask FTask;
    bool FBusy = false;
    bool FQuit = false;
    std::thread FThread;
};

}  // namespace platform
