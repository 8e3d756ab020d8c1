// SPDX-License-Identifier: MIT
// The writer thread behind the history and the metrics file: what waits,
// what is dropped, and in which order the writes, the first task and an
// interposed change happen. A gate holds the writer inside a write so that
// the queue fills without any reliance on timing.
#include "platform/BackgroundWriter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Holds the writer inside its first write until opened.
class Gate {
public:
    void WaitInside() {
        std::unique_lock lock(FMutex);
        FInside = true;
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return FOpen; });
    }
    void WaitUntilInside() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return FInside; });
    }
    void Open() {
        std::lock_guard lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FInside = false;
    bool FOpen = false;
};

struct TBoundCase {
    std::size_t capacity;
    int posted;  // after the first, which the writer holds
    std::vector<int> written;
};

TEST(BackgroundWriter, BeyondItsBoundTheOldestWaitingItemIsDropped) {
    const TBoundCase cases[] = {
        {1, 4, {0, 4}},              // the metrics file: only the newest waits
        {3, 5, {0, 3, 4, 5}},        // the history: the newest three wait
        {64, 3, {0, 1, 2, 3}},       // within the bound nothing is lost
    };
    for (const TBoundCase& c : cases) {
        SCOPED_TRACE(c.capacity);
        Gate gate;
        std::vector<int> written;
        platform::TBackgroundWriter<int> writer(c.capacity);
        writer.Start([&](int& item) {
            if (item == 0) gate.WaitInside();
            written.push_back(item);
        });
        writer.Post(0);
        gate.WaitUntilInside();
        for (int i = 1; i <= c.posted; ++i) writer.Post(i);
        gate.Open();
        writer.Flush();
        EXPECT_EQ(written, c.written);
    }
}

TEST(BackgroundWriter, StoppingWritesEverythingStillWaiting) {
    Gate gate;
    std::vector<int> written;
    {
        platform::TBackgroundWriter<int> writer(8);
        writer.Start([&](int& item) {
            if (item == 0) gate.WaitInside();
            written.push_back(item);
        });
        writer.Post(0);
        gate.WaitUntilInside();
        for (int i = 1; i <= 5; ++i) writer.Post(i);
        gate.Open();
    }  // destroyed without a flush
    EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(BackgroundWriter, TheFirstTaskAndAnInterposedOneComeBetweenTheWritesInOrder) {
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    platform::TBackgroundWriter<std::string> writer(8);
    writer.Start([&](std::string& item) { note(item); }, [&] { note("first"); });
    writer.Post("a");
    // The change is made while the writer is idle, after "a"; the task runs
    // before "b", posted afterwards.
    writer.Interpose([&] { note("change"); }, [&] { note("task"); });
    writer.Post("b");
    writer.Flush();
    EXPECT_EQ(events, (std::vector<std::string>{"first", "a", "change", "task", "b"}));
}

TEST(BackgroundWriter, AFlushBeforeTheStartAndAStopWithoutOneReturn) {
    platform::TBackgroundWriter<int> writer(1);
    EXPECT_FALSE(writer.Started());
    writer.Flush();
    writer.Stop();
    int written = 0;
    writer.Start([&](int&) { ++written; });
    EXPECT_TRUE(writer.Started());
    writer.Post(1);
    writer.Stop();
    EXPECT_EQ(written, 1);
    EXPECT_FALSE(writer.Started());
}

}  // namespace
