// SPDX-License-Identifier: MIT
// POSIX backend: run-time libraries. The only library this system loads is
// the Windows Sockets library "wsock32.dll"; on Linux that name answers with
// the built-in socket library (Wsock32*.cpp). Every other name fails to load,
// as a missing DLL does.
#include "platform/DynamicLibrary.h"
#include "platform/posix/Wsock32Internal.h"
#include "platform/SameText.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// The handle of the built-in library: any stable address will do.
char BuiltinWsock32Module;

}  // namespace

TLibraryHandle LoadDynamicLibrary(std::string_view name) {
    // Windows finds a DLL without regard to case.
    if (SameText(name, "wsock32.dll") || SameText(name, "wsock32")) {
        return &BuiltinWsock32Module;
    }
    return nullptr;
}

TProcAddress GetDynamicProcAddress(TLibraryHandle library, std::string_view name) {
    if (library != &BuiltinWsock32Module) return nullptr;
    return wsock32::FindEntryPoint(name);
}

void FreeDynamicLibrary(TLibraryHandle) {
    // The built-in library lives as long as the process.
}

}  // namespace platform
