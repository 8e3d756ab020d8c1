// SPDX-License-Identifier: MIT
// Win32 backend: the program file (GetModuleFileName), the current
// directory, the backslash, and the process id. Texts are in the system's
// ANSI code page, as the settings and the log are.
#include "platform/ProcessInfo.h"

#include <windows.h>

#include <vector>

namespace platform {

std::string ProgramFilePath() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFileName() {
    std::string path = ProgramFilePath();
    auto separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string CurrentDirectory() {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return {};
    std::string directory(needed, '\0');
    const DWORD n = GetCurrentDirectoryA(needed, directory.data());
    directory.resize(n < needed ? n : 0);
    return directory;
}

char PathDelimiter() { return '\\'; }

std::uint32_t OwnProcessId() { return ::GetCurrentProcessId(); }

bool StandardInputIsTerminal() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Only a console input handle has a console mode; a redirected file or
    // pipe has none.
    return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode) != 0;
}

}  // namespace platform
