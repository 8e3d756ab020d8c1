// SPDX-License-Identifier: MIT
// POSIX backend: reads the utmp file (utmp(5)) record by record. The file is
// read directly rather than through getutent(), whose position and buffer
// are shared by the whole process.
#include "platform/posix/UserTerminals.h"

#include <utmp.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace platform::posix {
namespace {

// utmp fields are fixed arrays, zero-terminated only when shorter.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A line names a device below /dev; anything that could leave /dev is no
// terminal of ours.
bool IsDeviceLine(std::string_view line) {
    return !line.empty() && line.front() != '/' && line.find("..") == std::string_view::npos;
}

}  // namespace

std::vector<UserTerminal> LoggedInTerminals() {
    std::vector<UserTerminal> terminals;
    std::ifstream file(_PATH_UTMP, std::ios::binary);
    utmp record{};
    while (file.read(reinterpret_cast<char*>(&record), sizeof record)) {
        if (record.ut_type != USER_PROCESS) continue;
        const std::string line = FieldText(record.ut_line);
        if (!IsDeviceLine(line)) continue;
        UserTerminal terminal{FieldText(record.ut_user), "/dev/" + line};
        const bool listed = std::any_of(terminals.begin(), terminals.end(), [&](const UserTerminal& t) {
            return t.device == terminal.device;
        });
        if (!listed) terminals.push_back(std::move(terminal));
    }
    return terminals;
}

}  // namespace platform::posix
