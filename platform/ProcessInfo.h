// SPDX-License-Identifier: MIT
#pragma once
// What the process knows about itself: its program file, its current
// directory and the platform's directory separator.
#include <cstdint>
#include <string>

namespace platform {

// Full path of the program file.
std::string ProgramFilePath();
// The program file's name and extension, without directory.
std::string ProgramFileName();
// The current directory, without a trailing separator (except a root).
std::string CurrentDirectory();
// The directory separator that the settings and log rules call backslash.
char PathDelimiter();
// The id of this process, as a person would pass it to kill.
std::uint32_t OwnProcessId();
// Standard input is a terminal (a console on Windows): a person started the
// program from a shell.
bool StandardInputIsTerminal();

}  // namespace platform
