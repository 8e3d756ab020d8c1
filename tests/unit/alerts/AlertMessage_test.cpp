// SPDX-License-Identifier: MIT
#include "alerts/AlertMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Pins down the texts and the fixed-size block that an alert is made of. Tables of inputs and
// exact results cover the failure line for the log, the trimming of a recipient, the alert text
// and the block's contents. Units turns a block's bytes back into UTF-16 units, so the block test
// can check the unused tail as well as the text.
TEST(AlertFailureLine, GivesTheReasonOfEachCode) {
    const struct {
        std::uint32_t code;
        const char* line;
    } cases[] = {
        {5, "Error SendMessage. ops The user does not have access to the requested information. Result:5"},
        {50, "Error SendMessage. ops The network request is not supported. Result:50"},
        {87, "Error SendMessage. ops The parameter is incorrect. Result:87"},
        {2136, "Error SendMessage. ops A general network error. Result:2136"},
        {2273, "Error SendMessage. ops Not Found or Messenger service Not execute. Result:2273"},
        {1, "Error SendMessage. ops Undefined. Result:1"},
        {2147483648u, "Error SendMessage. ops Undefined. Result:2147483648"},
        {4294967295u, "Error SendMessage. ops Undefined. Result:4294967295"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alerts::AlertFailureLine("ops", c.code), c.line) << "code " << c.code;
    }
    // An empty recipient still leaves both of its surrounding spaces, hence the two in a row.
    EXPECT_EQ(alerts::AlertFailureLine("", 87), "Error SendMessage.  The parameter is incorrect. Result:87");
}

// Bytes are compared as unsigned values: space (32) goes, while 0x7f (127) and 0xa0 (160) stay. As
// a signed char 0xa0 would be -96 and would be cut. Blanks inside the name are kept.
TEST(TrimRecipient, DropsEveryByteBelow33AtBothEnds) {
    const struct {
        std::string value;
        std::string recipient;
    } cases[] = {
        {"ops", "ops"},
        {"  ops  ", "ops"},
        {"\t\r\n\x01\x1f ops \x7f", "ops \x7f"},
        {std::string("\0ops\0", 5), "ops"},
        {"j doe", "j doe"},
        {" \xa0ops\xa0 ", "\xa0ops\xa0"},
        {" \t ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alerts::TrimRecipient(c.value), c.recipient) << "value '" << c.value << "'";
    }
}

TEST(AlertText, NamesTheHostAndItsAddress) {
    EXPECT_EQ(alerts::AlertText("gw", "10.0.0.1"), "Ping Error gw(10.0.0.1)");
    EXPECT_EQ(alerts::AlertText("", ""), "Ping Error ()");
}

// Units of a block, read from its bytes (little-endian on every target).
std::u16string Units(const alerts::TMessageBlock& block) {
    std::u16string units(alerts::TMessageBlock::Bytes / 2, u'\0');
    const auto bytes = block.Data();
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The low byte comes first and the shift binds tighter than the or: bytes 0x6f 0x00 give
        // 0x006f, 'o'.
        units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return units;
}

// 128 bytes are 64 units, 63 for text and one for the terminator. Text of 63 characters fits
// whole; at 64 the last one is cut.
TEST(MessageBlock, HoldsTheTextItsTerminatorAndZeros) {
    ASSERT_EQ(alerts::TMessageBlock::Bytes, 128u);
    ASSERT_EQ(alerts::TMessageBlock::MaxChars, 63u);
    const struct {
        std::string text;
        std::u16string held;
    } cases[] = {
        {"", u""},
        {"ops", u"ops"},
        {std::string(62, 'a'), std::u16string(62, u'a')},
        {std::string(63, 'b'), std::u16string(63, u'b')},
        {std::string(64, 'c'), std::u16string(63, u'c')},
        {std::string(200, 'd'), std::u16string(63, u'd')},
    };
    for (const auto& c : cases) {
        const alerts::TMessageBlock block(c.text);
        std::u16string expected = c.held;
        // Padding to all 64 units makes the comparison cover the terminator and every unit after
        // it, so leftover memory in the tail would fail the test.
        expected.resize(64, u'\0');
        EXPECT_EQ(Units(block), expected) << "text of " << c.text.size() << " bytes";
        EXPECT_EQ(std::u16string(block.Chars()), c.held);
    }
}

}  // namespace
