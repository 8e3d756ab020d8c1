// SPDX-License-Identifier: MIT
// Win32 backend: the network message function of netapi32.dll, looked up at
// run time (LoadLibrary / GetProcAddress) so that the program starts also
// where the library or the function is missing; the send then reports that
// the request is not supported. The library stays loaded for the process.
#include "platform/NetMessage.h"

#include <windows.h>

namespace platform {
namespace {

using TNetMessageBufferSend = DWORD(WINAPI*)(LPCWSTR servername, LPCWSTR msgname, LPCWSTR fromname, LPBYTE buf,
                                             DWORD buflen);

TNetMessageBufferSend Function() {
    static const TNetMessageBufferSend function = [] {
        HMODULE library = LoadLibraryA("netapi32.dll");
        if (library == nullptr) return TNetMessageBufferSend{nullptr};
        return reinterpret_cast<TNetMessageBufferSend>(
            reinterpret_cast<void*>(GetProcAddress(library, "NetMessageBufferSend")));
    }();
    return function;
}

LPCWSTR Wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

}  // namespace

std::uint32_t NetMessageBufferSend(const char16_t* servername, const char16_t* msgname, const char16_t* fromname,
                                   const std::uint8_t* buf, std::uint32_t buflen) {
    TNetMessageBufferSend send = Function();
    if (send == nullptr) return NetMessageResult::NotSupported;
    return send(Wide(servername), Wide(msgname), Wide(fromname), const_cast<LPBYTE>(buf), buflen);
}

}  // namespace platform
