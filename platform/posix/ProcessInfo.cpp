// SPDX-License-Identifier: MIT
// POSIX backend: the program file from /proc/self/exe, the current
// directory from getcwd, and '/' as the directory separator.
#include "platform/ProcessInfo.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace platform {

std::string ProgramFilePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path without an error and adds no terminating zero, so only a count
        // below the buffer size proves the path whole; a count equal to it, say 4096 of 4096,
        // doubles the buffer and reads again.
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFileName() {
    std::string path = ProgramFilePath();
    auto slash = path.find_last_of('/');
    // An empty path, from a failed lookup, has no slash and comes back empty.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only ERANGE means the buffer is too small; any other error, such as a deleted working
        // directory, would repeat forever, so it gives an empty string.
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

char PathDelimiter() { return '/'; }

std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace platform
