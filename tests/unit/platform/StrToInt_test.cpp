// SPDX-License-Identifier: MIT
#include "platform/Exception.h"
#include "platform/StrToInt.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Runs the text-to-integer conversions over a table of accepted and refused forms, then checks the
// fallback value and the exception; an empty optional marks a refused text.
struct ParseCase {
    const char* text;
    std::optional<std::int32_t> value;
};

TEST(StrToInt, ConvertsTheFrameworkForms) {
    // Leading spaces are accepted, a trailing space or a leading tab is not. Hex may fill all 32
    // bits, so $FFFFFFFF is -1, while $100000000 needs a 33rd bit and is refused; decimals must
    // fit the signed range.
    const ParseCase cases[] = {
        {"10", 10},           {"+10", 10},          {"-3", -3},
        {"  42", 42},         {"$A", 10},           {"x0a", 10},
        {"X0A", 10},          {"0x0A", 10},         {"0X0a", 10},
        {"$FFFFFFFF", -1},    {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},   {"-2147483649", std::nullopt},
        {"$100000000", std::nullopt},   {"", std::nullopt},
        {" ", std::nullopt},            {"ten", std::nullopt},
        {"10 min", std::nullopt},       {"10 ", std::nullopt},
        {"$", std::nullopt},            {"0x", std::nullopt},
        {"+", std::nullopt},            {"1.5", std::nullopt},
        {"\t5", std::nullopt},          {"--5", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(TryStrToInt(c.text), c.value) << "text: '" << c.text << "'";
    }
}

TEST(StrToInt, FallbackAndRaise) {
    EXPECT_EQ(StrToIntDef("abc", 5), 5);
    EXPECT_EQ(StrToIntDef("7", 5), 7);
    EXPECT_THROW(StrToInt("abc"), EConvertError);
}

}  // namespace
