// SPDX-License-Identifier: MIT
#pragma once
// Run-time loading of a library and look-up of its entry points by name, as
// LoadLibrary / GetProcAddress / FreeLibrary do on Windows.
#include <string_view>

namespace platform {

// A loaded library (a module handle); nullptr for none.
using TLibraryHandle = void*;
// An entry point as found; cast to its real type before calling.
using TProcAddress = void(KORVANE_WINAPI*)();

// nullptr when the library cannot be loaded.
TLibraryHandle LoadDynamicLibrary(std::string_view name);
// nullptr when the library has no entry point of that name.
TProcAddress GetDynamicProcAddress(TLibraryHandle library, std::string_view name);
void FreeDynamicLibrary(TLibraryHandle library);

}  // namespace platform
