// SPDX-License-Identifier: MIT
#pragma once
// What a handler of last resort says about the exception it caught, whatever
// its type: the system's exceptions carry their message, the standard ones
// their what(), anything else a fixed text. Nothing here allocates or
// throws, so it serves also when memory has run out.
#include <string_view>

namespace platform {

// The text of a thrown object that is no exception of the standard library.
inline constexpr std::string_view UnknownExceptionText = "An exception of an unknown type was raised.";

// The text of the exception being handled; call only inside a catch block.
// The text lives as long as the exception object.
std::string_view CurrentExceptionText() noexcept;

// One event-log entry: prefix, then text; when even that fails (no memory
// left), the two texts go to the standard error stream as they are.
void ReportErrorNoThrow(std::string_view source, std::string_view prefix, std::string_view text) noexcept;

// ReportErrorNoThrow with the text of the exception being handled.
void ReportCurrentException(std::string_view source, std::string_view prefix) noexcept;

}  // namespace platform
