// SPDX-License-Identifier: MIT
// POSIX backend: the entry-point table of the built-in socket library, looked
// up by the Windows Sockets names. Names without a POSIX counterpart (window
// messages, blocking hooks, Microsoft extensions) have no entry, as a DLL that
// lacks them would.
#include "platform/posix/Wsock32Internal.h"

#include <array>
#include <utility>

namespace wsock32 {

namespace {

// Resolves a socket function's name to its address, so callers can use the built-in library the
// way they would use a loaded DLL. Entry turns differently typed functions into one pointer type,
// Table holds the resulting name and pointer pairs, and FindEntryPoint scans them from the top.
// The pointer carries no signature, so a caller must cast it back to the function's real type
// before calling it. Nothing is changed after the table is built.
template <typename F>
platform::TProcAddress Entry(F function) {
    return reinterpret_cast<platform::TProcAddress>(function);
}

// Name views a string literal, which lives as long as the program, so no copy is needed. A null
// Proc marks a name that is listed but not provided.
struct TNamedEntry {
    std::string_view Name;
    platform::TProcAddress Proc;
};

// The table is built on the first call, and the language makes that safe when several threads
// arrive at once. The size must follow the list: one row too many does not compile, while one too
// few leaves an empty row at the end.
const std::array<TNamedEntry, 51>& Table() {
    static const std::array<TNamedEntry, 51> table{{
        {"accept", Entry(&Accept)},
        {"bind", Entry(&Bind)},
        {"closesocket", Entry(&CloseSocket)},
        {"connect", Entry(&Connect)},
        {"getpeername", Entry(&GetPeerName)},
        {"getsockname", Entry(&GetSockName)},
        {"getsockopt", Entry(&GetSockOpt)},
        {"htonl", Entry(&Htonl)},
        {"htons", Entry(&Htons)},
        {"inet_addr", Entry(&InetAddr)},
        {"inet_ntoa", Entry(&InetNtoa)},
        {"ioctlsocket", Entry(&IoctlSocket)},
        {"listen", Entry(&Listen)},
        {"ntohl", Entry(&Ntohl)},
        {"ntohs", Entry(&Ntohs)},
        {"recv", Entry(&Recv)},
        {"recvfrom", Entry(&RecvFrom)},
        {"select", Entry(&Select)},
        {"send", Entry(&Send)},
        {"sendto", Entry(&SendTo)},
        {"setsockopt", Entry(&SetSockOpt)},
        {"shutdown", Entry(&Shutdown)},
        {"socket", Entry(&Socket)},
        {"gethostbyaddr", nullptr},
        {"gethostbyname", Entry(&GetHostByName)},
        {"getprotobyname", nullptr},
        {"getprotobynumber", nullptr},
        {"getservbyname", nullptr},
        {"getservbyport", nullptr},
        {"gethostname", Entry(&GetHostName)},
        {"WSAAsyncSelect", nullptr},
        {"WSARecvEx", Entry(&WsaRecvEx)},
        {"WSAAsyncGetHostByAddr", nullptr},
        {"WSAAsyncGetHostByName", nullptr},
        {"WSAAsyncGetProtoByNumber", nullptr},
        {"WSAAsyncGetProtoByName", nullptr},
        {"WSAAsyncGetServByPort", nullptr},
        {"WSAAsyncGetServByName", nullptr},
        {"WSACancelAsyncRequest", nullptr},
        {"WSASetBlockingHook", nullptr},
        {"WSAUnhookBlockingHook", nullptr},
        {"WSAGetLastError", Entry(&WsaGetLastError)},
        {"WSASetLastError", Entry(&WsaSetLastError)},
        {"WSACancelBlockingCall", Entry(&WsaCancelBlockingCall)},
        {"WSAIsBlocking", Entry(&WsaIsBlocking)},
        {"WSAStartup", Entry(&WsaStartup)},
        {"WSACleanup", Entry(&WsaCleanup)},
        {"__WSAFDIsSet", Entry(&WsaFdIsSet)},
        {"TransmitFile", nullptr},
        {"AcceptEx", nullptr},
        {"GetAcceptExSockaddrs", nullptr},
    }};
    return table;
}

}  // namespace

platform::TProcAddress FindEntryPoint(std::string_view name) {
    // GetProcAddress matches names exactly, case included.
    for (const TNamedEntry& entry : Table()) {
        // The first match ends the search even when its Proc is null, so "AcceptEx" gives the same
        // answer as a name that is not listed.
        if (entry.Name == name) return entry.Proc;
    }
    return nullptr;
}

}  // namespace wsock32
