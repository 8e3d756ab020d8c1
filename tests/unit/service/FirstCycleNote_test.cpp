// SPDX-License-Identifier: MIT
#include "service/FirstCycleNote.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(FirstCycleNote, SaysWhenAndInHowLong) {
    struct Case {
        platform::TLocalDateTime now;
        std::uint32_t intervalMs;
        const char* expected;
    };
    const Case cases[] = {
        {{2026, 12, 17, 20, 40, 7}, 60000, "First cycle at 20:41:07 (in 60 s)."},
        {{2026, 12, 17, 9, 5, 0}, 5 * 60000, "First cycle at 09:10:00 (in 300 s)."},
        // Past midnight: the clock starts again.
        {{2026, 12, 31, 23, 59, 30}, 60000, "First cycle at 00:00:30 (in 60 s)."},
        // Less than a second: the clock shows the nearest one.
        {{2026, 12, 17, 12, 0, 0}, 512, "First cycle at 12:00:01 (in 512 ms)."},
        // The 32-bit product of a huge Interval, as the timer holds it.
        {{2026, 12, 17, 0, 0, 0}, 4294920000u, "First cycle at 17:02:00 (in 4294920 s)."},
    };
    for (const Case& c : cases) EXPECT_EQ(service::FirstCycleText(c.now, c.intervalMs), c.expected);
}
