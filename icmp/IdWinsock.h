// SPDX-License-Identifier: MIT
#pragma once
// Loading of the Windows Sockets 1.1 library at run time and the table of its
// 51 entry points, looked up by name once per load.
#include "platform/DynamicLibrary.h"

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::string_view WinsockLibraryName = "wsock32.dll";

inline constexpr std::size_t WinsockEntryPointCount = 51;

// In the order in which they are looked up.
inline constexpr std::array<std::string_view, WinsockEntryPointCount> WinsockEntryPointNames = {
    "accept", "bind", "closesocket", "connect", "getpeername", "getsockname", "getsockopt",
    "htonl", "htons", "inet_addr", "inet_ntoa", "ioctlsocket", "listen", "ntohl", "ntohs",
    "recv", "recvfrom", "select", "send", "sendto", "setsockopt", "shutdown", "socket",
    "gethostbyaddr", "gethostbyname", "getprotobyname", "getprotobynumber", "getservbyname",
    "getservbyport", "gethostname", "WSAAsyncSelect", "WSARecvEx", "WSAAsyncGetHostByAddr",
    "WSAAsyncGetHostByName", "WSAAsyncGetProtoByNumber", "WSAAsyncGetProtoByName",
    "WSAAsyncGetServByPort", "WSAAsyncGetServByName", "WSACancelAsyncRequest",
    "WSASetBlockingHook", "WSAUnhookBlockingHook", "WSAGetLastError", "WSASetLastError",
    "WSACancelBlockingCall", "WSAIsBlocking", "WSAStartup", "WSACleanup", "__WSAFDIsSet",
    "TransmitFile", "AcceptEx", "GetAcceptExSockaddrs",
};

// The module handle of the library; nullptr while it is not loaded.
extern platform::TLibraryHandle SocketLibrary;
// One entry per name above; nullptr where the library lacks the name.
extern std::array<platform::TProcAddress, WinsockEntryPointCount> WinsockEntryPoints;

// Loads the library and looks up every entry point; raises
// EIdStackCanNotLoadWinsock when the library cannot be loaded.
void LoadSocketLibrary();
void UnloadSocketLibrary();

// The entry point of that name as its real type, or nullptr.
platform::TProcAddress FindWinsockEntryPoint(std::string_view name);
template <typename TProc>
TProc WinsockEntryPoint(std::string_view name) {
    return reinterpret_cast<TProc>(FindWinsockEntryPoint(name));
}
