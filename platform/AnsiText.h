// SPDX-License-Identifier: MIT
#pragma once
// Conversion between the system's ANSI code page, in which the settings and
// the log hold their text, and UTF-16, in which network messages travel.
// Neither direction fails: a byte sequence that the code page does not define
// becomes U+FFFD, and a character that it cannot represent becomes '?'.
#include <string>
#include <string_view>

namespace platform {

std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
// The same text as UTF-8, as pages and databases want it (AnsiUtf8.cpp).
std::string AnsiToUtf8(std::string_view text);

}  // namespace platform
