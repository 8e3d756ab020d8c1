// SPDX-License-Identifier: MIT
#pragma once
// The framework's text-to-integer conversion, shared by the settings reader
// and the address tests: leading blanks, then an optional sign and decimal
// digits that fit a signed 32-bit integer, or a hexadecimal number after
// "$", "x", "X", "0x" or "0X" taken as a 32-bit pattern; nothing may follow.
#include <cstdint>
#include <optional>
#include <string_view>

std::optional<std::int32_t> TryStrToInt(std::string_view text);
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);
// Raises EConvertError for a text that does not convert.
std::int32_t StrToInt(std::string_view text);
