// SPDX-License-Identifier: MIT
// POSIX backend: a message box becomes one line, on stdout for information
// and on stderr for an error.
#include "platform/UserMessage.h"

#include <cstdio>
#include <string>

namespace platform {

void ShowInformation(std::string_view text) {
    std::string line(text);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void ShowError(std::string_view text) {
    std::string line(text);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace platform
