// SPDX-License-Identifier: MIT
// Win32 backend: run-time libraries through LoadLibrary / GetProcAddress /
// FreeLibrary. The one twist: the "select" entry point of wsock32.dll is
// handed out wrapped, so that a cancel of socket waits reaches it
// (WakeableSelect.h).
#include "platform/DynamicLibrary.h"

#include "platform/win32/WakeableSelect.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

bool IsWsock32(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    std::string name(path, n);
    auto separator = name.find_last_of("\\/");
    if (separator != std::string::npos) name.erase(0, separator + 1);
    return lstrcmpiA(name.c_str(), "wsock32.dll") == 0;
}

}  // namespace

TLibraryHandle LoadDynamicLibrary(std::string_view name) {
    const std::string fileName(name);
    return LoadLibraryA(fileName.c_str());
}

TProcAddress GetDynamicProcAddress(TLibraryHandle library, std::string_view name) {
    if (library == nullptr) return nullptr;
    HMODULE module = static_cast<HMODULE>(library);
    const std::string entryName(name);
    FARPROC found = GetProcAddress(module, entryName.c_str());
    if (found == nullptr) return nullptr;
    if (entryName == "select" && IsWsock32(module)) {
        return reinterpret_cast<TProcAddress>(win32::WakeableSelect(module));
    }
    return reinterpret_cast<TProcAddress>(reinterpret_cast<void*>(found));
}

void FreeDynamicLibrary(TLibraryHandle library) {
    if (library == nullptr) return;
    HMODULE module = static_cast<HMODULE>(library);
    if (IsWsock32(module)) win32::ForgetWakeSocket(module);
    FreeLibrary(module);
}

}  // namespace platform
