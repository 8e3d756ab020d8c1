// SPDX-License-Identifier: MIT
#pragma once
// The binary interface of Windows Sockets 1.1 as the socket layer sees it:
// the handle, the records and the entry points it calls, laid out as on
// Windows so that one function-pointer table serves the real wsock32.dll and
// the built-in library of the POSIX backend alike. KORVANE_WINAPI is the
// calling convention of the library (set by the build).
#include <cstdint>
#include <type_traits>

namespace ws {

// SOCKET: an unsigned handle as wide as a pointer (32 bits on the i686 target).
using TSocket = std::uintptr_t;
inline constexpr TSocket InvalidSocket = ~TSocket{0};
inline constexpr int SocketError = -1;

inline constexpr int AfInet = 2;
inline constexpr int SockStream = 1;
inline constexpr int SockDgram = 2;
inline constexpr int SockRaw = 3;
inline constexpr int IpProtoIp = 0;
inline constexpr int IpProtoIcmp = 1;
// IP_TTL in the Windows Sockets 1.1 numbering (Winsock 2 uses 4).
inline constexpr int IpTtl = 7;
inline constexpr int SolSocket = 0xFFFF;

inline constexpr int FdSetSize = 64;

struct TFdSet {
    std::uint32_t fd_count;
    TSocket fd_array[FdSetSize];
};

// Both fields are a Windows long: 32 bits on every Windows target.
struct TTimeVal {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

struct TInAddr {
    std::uint8_t s_b[4];
};

struct TSockAddr {
    std::uint16_t sa_family;
    char sa_data[14];
};

struct TSockAddrIn {
    std::int16_t sin_family;
    std::uint16_t sin_port;  // network order
    TInAddr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(TSockAddrIn) == 16);

struct THostEnt {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list;
};

inline constexpr int WsaDescriptionLen = 256;
inline constexpr int WsaSysStatusLen = 128;

// WSADATA differs in member order between the 32-bit and 64-bit ABIs.
struct TWsaData32 {
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
    char szDescription[WsaDescriptionLen + 1];
    char szSystemStatus[WsaSysStatusLen + 1];
    std::uint16_t iMaxSockets;
    std::uint16_t iMaxUdpDg;
    char* lpVendorInfo;
};
struct TWsaData64 {
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
    std::uint16_t iMaxSockets;
    std::uint16_t iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WsaDescriptionLen + 1];
    char szSystemStatus[WsaSysStatusLen + 1];
};
using TWsaData = std::conditional_t<sizeof(void*) == 8, TWsaData64, TWsaData32>;

// Windows Sockets error numbers that the socket layer itself tests or sets.
inline constexpr int WsaEintr = 10004;
inline constexpr int WsaEfault = 10014;
inline constexpr int WsaEinval = 10022;
inline constexpr int WsaEwouldblock = 10035;
inline constexpr int WsaEnotsock = 10038;
inline constexpr int WsaEmsgsize = 10040;
inline constexpr int WsaEnoprotoopt = 10042;
inline constexpr int WsaEafnosupport = 10047;
inline constexpr int WsaEnobufs = 10055;
inline constexpr int WsaHostNotFound = 11001;
inline constexpr int WsaTryAgain = 11002;
inline constexpr int WsaNoRecovery = 11003;
inline constexpr int WsaNoData = 11004;

// The entry points that the socket layer calls, with their Windows types.
using TWsaStartupProc = int(KORVANE_WINAPI*)(std::uint16_t version, TWsaData* data);
using TWsaCleanupProc = int(KORVANE_WINAPI*)();
using TWsaCancelBlockingCallProc = int(KORVANE_WINAPI*)();
using TWsaGetLastErrorProc = int(KORVANE_WINAPI*)();
using TWsaSetLastErrorProc = void(KORVANE_WINAPI*)(int error);
using TSocketProc = TSocket(KORVANE_WINAPI*)(int af, int type, int protocol);
using TSetSockOptProc = int(KORVANE_WINAPI*)(TSocket s, int level, int optname, const char* optval,
                                             int optlen);
using TGetSockOptProc = int(KORVANE_WINAPI*)(TSocket s, int level, int optname, char* optval, int* optlen);
using TSelectProc = int(KORVANE_WINAPI*)(int nfds, TFdSet* readfds, TFdSet* writefds,
                                         TFdSet* exceptfds, const TTimeVal* timeout);
using TRecvProc = int(KORVANE_WINAPI*)(TSocket s, char* buf, int len, int flags);
using TSendToProc = int(KORVANE_WINAPI*)(TSocket s, const char* buf, int len, int flags,
                                         const TSockAddr* to, int tolen);
using THtonsProc = std::uint16_t(KORVANE_WINAPI*)(std::uint16_t value);
using TGetHostByNameProc = THostEnt*(KORVANE_WINAPI*)(const char* name);
using TShutdownProc = int(KORVANE_WINAPI*)(TSocket s, int how);
using TCloseSocketProc = int(KORVANE_WINAPI*)(TSocket s);

}  // namespace ws
