// SPDX-License-Identifier: MIT
#include "service/FirstCycleNote.h"

#include "platform/ConsoleMode.h"

#include <cstdio>

namespace service {

// The interval is rounded to whole seconds and added to the time of day, and the remainder by a
// day wraps it past midnight: 23:59:50 with 15000 ms gives 86390 + 15 = 86405, so 00:00:05. The
// sum is 64-bit because adding 500 to an interval near the 32-bit maximum would wrap.
std::string FirstCycleText(const platform::TLocalDateTime& now, std::uint32_t intervalMs) {
    constexpr std::uint64_t secondsPerDay = 24 * 60 * 60;
    // Rounded to the second the clock shows; the time of day only, as the
    // log's own lines are read beside it.
    const std::uint64_t at = (static_cast<std::uint64_t>(now.Hour) * 3600 + static_cast<std::uint64_t>(now.Minute) * 60 +
                              static_cast<std::uint64_t>(now.Second) + (std::uint64_t{intervalMs} + 500) / 1000) %
                             secondsPerDay;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", static_cast<unsigned>(at / 3600),
                  static_cast<unsigned>(at / 60 % 60), static_cast<unsigned>(at % 60));
    // Milliseconds are kept when the interval is not whole seconds: 1500 reads "1500 ms", though
    // the clock moves on by 2 s.
    const std::string wait = intervalMs % 1000u == 0 ? std::to_string(intervalMs / 1000u) + " s"
                                                     : std::to_string(intervalMs) + " ms";
    return std::string("First cycle at ") + clock + " (in " + wait + ").";
}

void TellFirstCycle(std::uint32_t intervalMs) {
    if (!platform::IsConsoleMode() || intervalMs == 0) return;
    const std::string line = FirstCycleText(platform::LocalNow(), intervalMs) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed so that the line shows at once even where stdout is buffered.
    std::fflush(stdout);
}

}  // namespace service
