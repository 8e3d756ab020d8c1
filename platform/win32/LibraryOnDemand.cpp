// SPDX-License-Identifier: MIT
// Win32 backend: libraries loaded on demand through LoadLibrary. (The
// Windows build links its libraries in; this is here for whatever is
// loaded later.)
#include "platform/LibraryOnDemand.h"

#include "platform/SystemError.h"

#include <windows.h>

namespace platform {

TLibraryOnDemand::TLibraryOnDemand(const std::string& fileName) : FFileName(fileName) {
    FHandle = LoadLibraryA(fileName.c_str());
    if (!FHandle) throw ELibraryNotLoaded(fileName + ": " + SystemErrorMessage(GetLastError()));
}

TLibraryOnDemand::TEntry TLibraryOnDemand::Address(const char* name) const {
    const FARPROC found = GetProcAddress(static_cast<HMODULE>(FHandle), name);
    if (!found) throw ELibraryNotLoaded(FFileName + ": no entry point " + name);
    return reinterpret_cast<TEntry>(reinterpret_cast<void*>(found));
}

}  // namespace platform
