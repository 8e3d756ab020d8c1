// SPDX-License-Identifier: MIT
// Win32 backend: the ANSI code page conversions, by the system's own tables
// (MultiByteToWideChar / WideCharToMultiByte with CP_ACP).
#include "platform/AnsiText.h"

#include <windows.h>

namespace platform {

// Converts text between the ANSI code page and UTF-16, asking the system for the length first and
// filling a buffer of that size second. Lengths are passed explicitly, so no terminator is needed
// or counted. Empty text returns early because the system calls reject a length of zero.
std::u16string AnsiToUtf16(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
    // wchar_t is 16 bits wide on Windows, so units copy over unchanged.
    return std::u16string(wide.begin(), wide.end());
}

std::string Utf16ToAnsi(std::u16string_view text) {
    if (text.empty()) return {};
    const std::wstring wide(text.begin(), text.end());
    const int length = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, "?", nullptr);
    std::string ansi(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, ansi.data(), needed, "?", nullptr);
    return ansi;
}

}  // namespace platform
