// SPDX-License-Identifier: MIT
// The main thread's loop: an exception that escapes a timer handler goes to
// the loop's exception handler and the loop goes on.
#include "platform/Exception.h"
#include "platform/MainLoop.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MainLoop, TimerHandlerExceptionIsReportedAndTheLoopGoesOn) {
    std::vector<std::string> reported;
    platform::SetMainThreadExceptionHandler([&reported](const std::exception& e) { reported.push_back(e.what()); });
    TTimer timer(nullptr);
    int ticks = 0;
    timer.OnTimer = [&ticks](TObject*) {
        if (++ticks == 1) throw Exception("cycle failed");
        platform::PostQuit();
    };
    timer.SetInterval(1);
    timer.SetEnabled(true);
    platform::RunMainLoop();
    platform::SetMainThreadExceptionHandler(nullptr);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(reported, std::vector<std::string>{"cycle failed"});
}
