// SPDX-License-Identifier: MIT
#pragma once
// The terminals of logged-in users, as the utmp file lists them.
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

struct UserTerminal {
    std::string user;
    std::string device;  // full path below /dev, e.g. /dev/pts/3
};

// Every user-process entry of the utmp file, in file order, each terminal
// once. A missing or unreadable file lists nobody.
std::vector<UserTerminal> LoggedInTerminals();

}  // namespace platform::posix
