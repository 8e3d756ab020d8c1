// SPDX-License-Identifier: MIT
#pragma once
// Shared inside the built-in socket library of the POSIX backend: the entry
// points, the per-thread last error and the translation of errno values into
// Windows Sockets numbers.
#include "platform/DynamicLibrary.h"
#include "platform/WinsockAbi.h"

#include <string_view>

namespace wsock32 {

// The entry point of that name, or nullptr where POSIX has no counterpart.
platform::TProcAddress FindEntryPoint(std::string_view name);

// The calling thread's last error, in Windows Sockets numbers.
void SetLastError(int wsaError);
int LastError();
// 10000 + the BSD number of errno's value (Linux numbers differ above 34).
int WsaErrorFromErrno(int error);
// A getaddrinfo failure in Windows Sockets numbers (11001 host not found ...).
int WsaErrorFromLookup(int code);
// Sets the last error from errno and returns SOCKET_ERROR (-1).
int FailFromErrno();
int Fail(int wsaError);

// The descriptor behind a socket handle, or -1 for a handle that cannot be one.
int FdOf(ws::TSocket s);

// recvfrom on a descriptor, with Linux flags beside the Windows ones; the
// results as RecvFrom gives them.
int ReceiveFrom(int fd, char* buf, int len, int flags, ws::TSockAddr* from, int* fromlen);

// SendTo, the datagram carrying the given time to live (IP_TTL ancillary
// data) whatever the socket's own is.
int SendToWithTimeToLive(ws::TSocket s, const char* buf, int len, int flags, const ws::TSockAddr* to, int tolen,
                         int timeToLive);

// The eventfd that cancels socket waits, and whether it is signalled
// (waiting up to timeoutMs for it).
int CancelEventFd();
bool CancelRequested(int timeoutMs);

int KORVANE_WINAPI WsaStartup(std::uint16_t version, ws::TWsaData* data);
int KORVANE_WINAPI WsaCleanup();
int KORVANE_WINAPI WsaCancelBlockingCall();
int KORVANE_WINAPI WsaIsBlocking();
int KORVANE_WINAPI WsaGetLastError();
void KORVANE_WINAPI WsaSetLastError(int error);

ws::TSocket KORVANE_WINAPI Socket(int af, int type, int protocol);
int KORVANE_WINAPI CloseSocket(ws::TSocket s);
int KORVANE_WINAPI Shutdown(ws::TSocket s, int how);
int KORVANE_WINAPI SetSockOpt(ws::TSocket s, int level, int optname, const char* optval, int optlen);
int KORVANE_WINAPI GetSockOpt(ws::TSocket s, int level, int optname, char* optval, int* optlen);
int KORVANE_WINAPI Bind(ws::TSocket s, const ws::TSockAddr* name, int namelen);
int KORVANE_WINAPI Connect(ws::TSocket s, const ws::TSockAddr* name, int namelen);
int KORVANE_WINAPI Listen(ws::TSocket s, int backlog);
ws::TSocket KORVANE_WINAPI Accept(ws::TSocket s, ws::TSockAddr* addr, int* addrlen);
int KORVANE_WINAPI GetPeerName(ws::TSocket s, ws::TSockAddr* name, int* namelen);
int KORVANE_WINAPI GetSockName(ws::TSocket s, ws::TSockAddr* name, int* namelen);
int KORVANE_WINAPI IoctlSocket(ws::TSocket s, std::int32_t cmd, std::uint32_t* argp);
int KORVANE_WINAPI Recv(ws::TSocket s, char* buf, int len, int flags);
int KORVANE_WINAPI RecvFrom(ws::TSocket s, char* buf, int len, int flags, ws::TSockAddr* from,
                            int* fromlen);
int KORVANE_WINAPI WsaRecvEx(ws::TSocket s, char* buf, int len, int* flags);
int KORVANE_WINAPI Send(ws::TSocket s, const char* buf, int len, int flags);
int KORVANE_WINAPI SendTo(ws::TSocket s, const char* buf, int len, int flags, const ws::TSockAddr* to,
                          int tolen);
int KORVANE_WINAPI Select(int nfds, ws::TFdSet* readfds, ws::TFdSet* writefds, ws::TFdSet* exceptfds,
                          const ws::TTimeVal* timeout);
int KORVANE_WINAPI WsaFdIsSet(ws::TSocket s, ws::TFdSet* set);

std::uint32_t KORVANE_WINAPI Htonl(std::uint32_t value);
std::uint16_t KORVANE_WINAPI Htons(std::uint16_t value);
std::uint32_t KORVANE_WINAPI Ntohl(std::uint32_t value);
std::uint16_t KORVANE_WINAPI Ntohs(std::uint16_t value);
std::uint32_t KORVANE_WINAPI InetAddr(const char* text);
char* KORVANE_WINAPI InetNtoa(ws::TInAddr address);

ws::THostEnt* KORVANE_WINAPI GetHostByName(const char* name);
int KORVANE_WINAPI GetHostName(char* name, int namelen);

}  // namespace wsock32
