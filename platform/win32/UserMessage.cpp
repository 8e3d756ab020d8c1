// SPDX-License-Identifier: MIT
// Win32 backend: the registration switches answer with message boxes. In
// console mode the terminal is the person's window, so the texts go there
// instead of a box nobody asked for.
#include "platform/UserMessage.h"

#include "platform/ConsoleMode.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace platform {
namespace {

void Show(std::string_view text, UINT icon, std::FILE* console) {
    std::string message(text);
    if (IsConsoleMode()) {
        std::fprintf(console, "%s\n", message.c_str());
        std::fflush(console);
        return;
    }
    MessageBoxA(nullptr, message.c_str(), "Korvane", MB_OK | icon | MB_SETFOREGROUND);
}

}  // namespace

void ShowInformation(std::string_view text) { Show(text, MB_ICONINFORMATION, stdout); }

void ShowError(std::string_view text) { Show(text, MB_ICONERROR, stderr); }

}  // namespace platform
