// SPDX-License-Identifier: MIT
// The alert command under a reload: the settings may name another program
// while runs of the old one are still queued or going. Built with
// ThreadSanitizer, this case shows that workers never read what the reload
// writes.
#include "alerts/AlertCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AlertCommand, EachRunKeepsTheProgramItWasQueuedUnderWhileReloadsReplaceIt) {
    alerts::TAlertCommand command;
    std::vector<std::string> lines;
    for (int reload = 0; reload < 40; ++reload) {
        const char* program = reload % 2 == 0 ? "/bin/false" : "/bin/true";
        command.Configure(program, "test", [&lines](const std::string& line) { lines.push_back(line); });
        ASSERT_EQ(command.Path(), program);
        for (int run = 0; run < 4; ++run) command.Run("down", "host", "127.0.0.1", "text");
    }
    command.Finish();
    // /bin/false fails every run it makes; /bin/true fails only when the
    // stop ended or dropped it.
    const std::string ended = " Result:" + std::to_string(alerts::TAlertCommand::ResultEndedByStop);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(line == "Error AlertCommand. /bin/false Result:1" ||
                    line == "Error AlertCommand. /bin/false" + ended || line == "Error AlertCommand. /bin/true" + ended)
            << line;
    }
}
