// SPDX-License-Identifier: MIT
// POSIX backend: the last error of the built-in socket library, kept per
// thread as Windows Sockets keeps it, in Windows Sockets numbers.
#include "platform/posix/Wsock32Internal.h"

#include <cerrno>
#include <climits>

namespace wsock32 {

namespace {

thread_local int ThreadLastError = 0;

// Linux numbers that differ from the BSD numbering Windows Sockets is based on.
int BsdErrno(int error) {
    switch (error) {
    case EPERM: return EACCES;  // a raw socket refused for want of rights
    case EAGAIN: return 35;     // EWOULDBLOCK
    case EINPROGRESS: return 36;
    case EALREADY: return 37;
    case ENOTSOCK: return 38;
    case EDESTADDRREQ: return 39;
    case EMSGSIZE: return 40;
    case EPROTOTYPE: return 41;
    case ENOPROTOOPT: return 42;
    case EPROTONOSUPPORT: return 43;
    case ESOCKTNOSUPPORT: return 44;
    case EOPNOTSUPP: return 45;
    case EPFNOSUPPORT: return 46;
    case EAFNOSUPPORT: return 47;
    case EADDRINUSE: return 48;
    case EADDRNOTAVAIL: return 49;
    case ENETDOWN: return 50;
    case ENETUNREACH: return 51;
    case ENETRESET: return 52;
    case ECONNABORTED: return 53;
    case ECONNRESET: return 54;
    case ENOBUFS: return 55;
    case ENOMEM: return 55;
    case EISCONN: return 56;
    case ENOTCONN: return 57;
    case ESHUTDOWN: return 58;
    case ETOOMANYREFS: return 59;
    case ETIMEDOUT: return 60;
    case ECONNREFUSED: return 61;
    case ELOOP: return 62;
    case ENAMETOOLONG: return 63;
    case EHOSTDOWN: return 64;
    case EHOSTUNREACH: return 65;
    case ENOTEMPTY: return 66;
    case ENFILE: return EMFILE;
    default: return error;  // 1 to 34 are the same in both numberings
    }
}

}  // namespace

void SetLastError(int wsaError) { ThreadLastError = wsaError; }

int LastError() { return ThreadLastError; }

int WsaErrorFromErrno(int error) { return 10000 + BsdErrno(error); }

int FailFromErrno() { return Fail(WsaErrorFromErrno(errno)); }

int Fail(int wsaError) {
    SetLastError(wsaError);
    return ws::SocketError;
}

int FdOf(ws::TSocket s) {
    return s <= static_cast<ws::TSocket>(INT_MAX) ? static_cast<int>(s) : -1;
}

int KORVANE_WINAPI WsaGetLastError() { return ThreadLastError; }

void KORVANE_WINAPI WsaSetLastError(int error) { ThreadLastError = error; }

}  // namespace wsock32
