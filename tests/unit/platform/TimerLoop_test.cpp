// SPDX-License-Identifier: MIT
// The main loop and its timers, as both backends must run them: handlers on
// the loop's thread, arming from other threads, interval 0 never firing.
#include "platform/MainLoop.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Ends the loop after a generous bound, so a broken timer fails instead of hanging.
struct Watchdog {
    std::thread thread;
    std::atomic<bool> done{false};
    Watchdog() {
        thread = std::thread([this] {
            for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
            if (!done) platform::PostQuit();
        });
    }
    ~Watchdog() {
        done = true;
        thread.join();
    }
};

TEST(TimerLoop, ArmedFromAnotherThreadFiresOnTheLoopThread) {
    TTimer timer(nullptr);
    timer.SetEnabled(false);
    timer.SetInterval(20);
    const auto loopThread = std::this_thread::get_id();
    int ticks = 0;
    bool onLoopThread = true;
    timer.OnTimer = [&](TObject*) {
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
        if (++ticks == 3) {
            timer.SetEnabled(false);
            platform::PostQuit();
        }
    };
    std::thread arming([&] { timer.SetEnabled(true); });
    arming.join();
    Watchdog watchdog;
    platform::RunMainLoop();
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(onLoopThread);
}

TEST(TimerLoop, DisarmedOrZeroIntervalNeverFires) {
    TTimer zero(nullptr);
    zero.SetInterval(0);
    zero.SetEnabled(true);
    TTimer disarmed(nullptr);
    disarmed.SetInterval(10);
    disarmed.SetEnabled(false);
    int ticks = 0;
    zero.OnTimer = disarmed.OnTimer = [&](TObject*) { ++ticks; };
    std::thread quitter([] {
        std::this_thread::sleep_for(200ms);
        platform::PostQuit();
    });
    platform::RunMainLoop();
    quitter.join();
    EXPECT_EQ(ticks, 0);
}

// The system's own timer must go with the object: a Windows window timer
// left running would still post its ticks.
TEST(TimerLoop, ADestroyedTimerNeverFiresAgain) {
    Watchdog watchdog;
    auto gone = std::make_unique<TTimer>(nullptr);
    gone->SetInterval(5);
    int goneTicks = 0;
    gone->OnTimer = [&](TObject*) { ++goneTicks; };
    TTimer ender(nullptr);
    ender.SetInterval(20);
    int enderTicks = 0;
    int goneTicksAtDestruction = -1;
    ender.OnTimer = [&](TObject*) {
        if (++enderTicks == 1) {
            gone.reset();
            goneTicksAtDestruction = goneTicks;
        }
        if (enderTicks == 5) platform::PostQuit();
    };
    platform::RunMainLoop();
    EXPECT_EQ(enderTicks, 5);
    EXPECT_EQ(goneTicks, goneTicksAtDestruction);
}

TEST(TimerLoop, PostedCallsRunInOrderAndHandlerExceptionsReachTheHandler) {
    std::string seen;
    platform::SetMainThreadExceptionHandler([&](const std::exception& e) { seen += e.what(); });
    std::thread poster([&] {
        platform::PostToMainThread([&] { seen += "a"; });
        platform::PostToMainThread([] { throw std::runtime_error("b"); });
        platform::PostToMainThread([&] {
            seen += "c";
            platform::PostQuit();
        });
    });
    poster.join();
    platform::RunMainLoop();
    platform::SetMainThreadExceptionHandler(nullptr);
    EXPECT_EQ(seen, "abc");
}

}  // namespace
