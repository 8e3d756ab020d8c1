// SPDX-License-Identifier: MIT
// The ANSI code page conversions go through the system's tables: the
// network messages carry the settings' characters, not their bytes.
#include "platform/AnsiText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

TEST(Win32AnsiText, RoundTripsThroughTheSystemCodePage) {
    // Every code page that Windows uses as ANSI has ASCII as its lower half.
    EXPECT_EQ(platform::AnsiToUtf16("Ping Error gw(10.0.0.1)"), u"Ping Error gw(10.0.0.1)");
    EXPECT_EQ(platform::Utf16ToAnsi(u"ops"), "ops");
    EXPECT_EQ(platform::AnsiToUtf16(""), u"");
    if (GetACP() == 1252) {
        EXPECT_EQ(platform::AnsiToUtf16("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
        EXPECT_EQ(platform::Utf16ToAnsi(u"caf\u00E9 \u20AC"), "caf\xE9 \x80");
        // A character the code page lacks becomes '?'.
        EXPECT_EQ(platform::Utf16ToAnsi(u"\u4E2D"), "?");
    }
}
