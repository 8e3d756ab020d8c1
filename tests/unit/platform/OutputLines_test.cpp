// SPDX-License-Identifier: MIT
#include "platform/OutputLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds text in pieces to platform::TOutputLines and checks that the callback receives the
// expected lines wherever the input was cut.
struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
};

TEST(OutputLines, CutsPiecesIntoLines) {
    // Exactly the limit: kb plus a newline stays one line, while kb plus yz goes two bytes over.
    const std::string kb(platform::TOutputLines::MaxBytes, 'x');
    const Case cases[] = {
        {"nothing", {}, {}},
        {"lines across pieces", {"one\ntw", "o\r", "\nthr", "ee"}, {"one", "two", "three"}},
        {"empty lines stay", {"\n\r\n"}, {"", ""}},
        {"a line of the limit is one line", {kb + "\n"}, {kb}},
        {"a longer line leaves in pieces", {kb, "yz\n"}, {kb, "yz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        const std::function<void(std::string_view)> onLine = [&](std::string_view line) { got.emplace_back(line); };
        platform::TOutputLines lines(onLine);
        for (const std::string& piece : c.pieces) lines.Feed(piece);
        // Hands over a last line that has no newline, such as "three" above.
        lines.Finish();
        EXPECT_EQ(got, c.lines);
    }
}

}  // namespace
