// SPDX-License-Identifier: MIT
#include "icmp/IdWinsock.h"

#include "icmp/IdException.h"

#include <string>

platform::TLibraryHandle SocketLibrary = nullptr;
std::array<platform::TProcAddress, WinsockEntryPointCount> WinsockEntryPoints{};

void LoadSocketLibrary() {
    SocketLibrary = platform::LoadDynamicLibrary(WinsockLibraryName);
    if (SocketLibrary == nullptr) {
        throw EIdStackCanNotLoadWinsock(std::string(WinsockLibraryName));
    }
    // A missing name leaves its entry empty; loading does not fail for it.
    for (std::size_t i = 0; i < WinsockEntryPointCount; ++i) {
        WinsockEntryPoints[i] = platform::GetDynamicProcAddress(SocketLibrary, WinsockEntryPointNames[i]);
    }
}

void UnloadSocketLibrary() {
    if (SocketLibrary != nullptr) platform::FreeDynamicLibrary(SocketLibrary);
    SocketLibrary = nullptr;
    // The addresses die with the module.
    WinsockEntryPoints.fill(nullptr);
}

platform::TProcAddress FindWinsockEntryPoint(std::string_view name) {
    for (std::size_t i = 0; i < WinsockEntryPointCount; ++i) {
        if (WinsockEntryPointNames[i] == name) return WinsockEntryPoints[i];
    }
    return nullptr;
}
