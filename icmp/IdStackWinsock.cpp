// SPDX-License-Identifier: MIT
#include "icmp/IdStackWinsock.h"

#include "icmp/IdException.h"
#include "icmp/IdWinsock.h"
#include "platform/DatagramTimeToLive.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies a socket list into a Windows fd_set; raises beyond 64 sockets.
void FillSet(const TIdSocketList* list, ws::TFdSet& set) {
    // An absent list still yields a valid empty set, so select can be handed all three sets
    // without null checks.
    set.fd_count = 0;
    if (list == nullptr) return;
    if (list->size() > ws::FdSetSize) throw EIdStackSetSizeExceeded();
    for (ws::TSocket socket : *list) set.fd_array[set.fd_count++] = socket;
}

// After select a set holds only the sockets that are ready, so this overwrites the caller's list;
// a caller that waits again must fill its list anew.
void ReadSet(TIdSocketList* list, const ws::TFdSet& set) {
    if (list == nullptr) return;
    list->assign(set.fd_array, set.fd_array + std::min<std::uint32_t>(set.fd_count, ws::FdSetSize));
}

}  // namespace

TIdStackWinsock::TIdStackWinsock() {
    // Comes first because the look-ups below only read the table this call fills. If it raises,
    // there is nothing to undo here.
    LoadSocketLibrary();
    // A name the library lacks gives nullptr. Only WSAStartup is required at construction; the
    // other pointers are tested where they are used.
    FStartup = WinsockEntryPoint<ws::TWsaStartupProc>("WSAStartup");
    FCleanup = WinsockEntryPoint<ws::TWsaCleanupProc>("WSACleanup");
    FCancelBlockingCall = WinsockEntryPoint<ws::TWsaCancelBlockingCallProc>("WSACancelBlockingCall");
    FGetLastError = WinsockEntryPoint<ws::TWsaGetLastErrorProc>("WSAGetLastError");
    FSetLastError = WinsockEntryPoint<ws::TWsaSetLastErrorProc>("WSASetLastError");
    FSocket = WinsockEntryPoint<ws::TSocketProc>("socket");
    FSetSockOpt = WinsockEntryPoint<ws::TSetSockOptProc>("setsockopt");
    FGetSockOpt = WinsockEntryPoint<ws::TGetSockOptProc>("getsockopt");
    FSelect = WinsockEntryPoint<ws::TSelectProc>("select");
    FRecv = WinsockEntryPoint<ws::TRecvProc>("recv");
    FSendTo = WinsockEntryPoint<ws::TSendToProc>("sendto");
    FHtons = WinsockEntryPoint<ws::THtonsProc>("htons");
    FGetHostByName = WinsockEntryPoint<ws::TGetHostByNameProc>("gethostbyname");
    FShutdown = WinsockEntryPoint<ws::TShutdownProc>("shutdown");
    FCloseSocket = WinsockEntryPoint<ws::TCloseSocketProc>("closesocket");

    // 0x0101 asks for version 1.1, one byte each for major and minor. WSAStartup returns its error
    // code directly, so the last error is not consulted.
    ws::TWsaData data{};
    if (FStartup == nullptr || FStartup(0x0101, &data) != 0) {
        // The destructor does not run for a stack that never came to be.
        UnloadSocketLibrary();
        throw EIdStackInitializationFailed();
    }
    FStackVersion = std::make_unique<TIdStackVersionWinsock>(data);
}

TIdStackWinsock::~TIdStackWinsock() {
    // Results ignored: nothing can be done about them while going away.
    if (FCancelBlockingCall != nullptr) FCancelBlockingCall();
    // Balances the successful WSAStartup of the constructor and must precede the unloading, after
    // which the pointer leads nowhere.
    if (FCleanup != nullptr) FCleanup();
    UnloadSocketLibrary();
    FStackVersion.reset();
    FLocalAddresses.clear();
}

std::int32_t TIdStackWinsock::SysCloseSocket(ws::TSocket socket) {
    if (FCloseSocket == nullptr) return Missing(-1);
    return FCloseSocket(socket);
}

std::string TIdStackWinsock::SysHostByName(const std::string& hostName) {
    // A missing entry point takes the same path as a failed look-up: Missing sets the last error,
    // and the check below raises from it.
    const ws::THostEnt* entry =
        FGetHostByName != nullptr ? FGetHostByName(hostName.c_str()) : Missing(nullptr);
    if (entry == nullptr) {
        CheckForSocketError(-1);
        return {};
    }
    // Only the first address is used. The record belongs to the library, which may reuse it at the
    // next look-up, so the bytes are copied out at once.
    TIdIPv4Bytes address{};
    std::memcpy(address.data(), entry->h_addr_list[0], address.size());
    return AddressToText(address);
}

std::int32_t TIdStackWinsock::SysRecv(ws::TSocket socket, void* buffer, std::int32_t length,
                                      std::int32_t flags) {
    if (FRecv == nullptr) return Missing(-1);
    return FRecv(socket, static_cast<char*>(buffer), length, flags);
}

std::int32_t TIdStackWinsock::SysSelect(TIdSocketList* readList, TIdSocketList* writeList,
                                        TIdSocketList* errorList, std::int32_t timeout) {
    ws::TFdSet readSet{}, writeSet{}, errorSet{};
    // The sets are filled before the entry point is tested, so an oversized list raises even where
    // select is missing.
    FillSet(readList, readSet);
    FillSet(writeList, writeSet);
    FillSet(errorList, errorSet);
    // Returns before the lists are written back, so they keep the caller's sockets.
    if (FSelect == nullptr) return Missing(-1);
    std::int32_t result = 0;
    if (timeout == -2) {
        result = FSelect(0, &readSet, &writeSet, &errorSet, nullptr);
    } else {
        // Both parts truncated toward zero, negative ones too.
        const ws::TTimeVal limit{timeout / 1000, (timeout % 1000) * 1000};
        // A timeout of 1500 gives 1 s and 500000 microseconds, 0 only polls, and -1500 gives -1 s
        // and -500000. Windows ignores the first argument.
        result = FSelect(0, &readSet, &writeSet, &errorSet, &limit);
    }
    // Written back whatever the result, so after a time-out the lists come back empty. Callers
    // should look at the result before the lists.
    ReadSet(readList, readSet);
    ReadSet(writeList, writeSet);
    ReadSet(errorList, errorSet);
    return result;
}

std::optional<ws::TSockAddr> TIdStackWinsock::TargetAddress(const std::string& address, std::int32_t port) {
    ws::TSockAddrIn target{};
    target.sin_family = ws::AfInet;
    // Keeps the low 16 bits: 65537 becomes port 1, and -1 becomes 65535.
    const auto hostPort = static_cast<std::uint16_t>(port & 0xFFFF);
    if (FHtons == nullptr) return Missing(std::optional<ws::TSockAddr>());
    target.sin_port = FHtons(hostPort);
    // These bytes are already in network order and need no swap, unlike the port. Text with a
    // piece that is not a number raises here, and the exception passes through both send methods.
    const TIdIPv4Bytes bytes = TextToAddress(address);
    std::memcpy(target.sin_addr.s_b, bytes.data(), bytes.size());
    ws::TSockAddr raw{};
    std::memcpy(&raw, &target, sizeof target);
    return raw;
}

std::int32_t TIdStackWinsock::SysSendTo(ws::TSocket socket, const void* buffer, std::int32_t length,
                                        std::int32_t flags, const std::string& address,
                                        std::int32_t port) {
    const std::optional<ws::TSockAddr> target = TargetAddress(address, port);
    // TargetAddress has already set the last error, so a plain -1 is enough.
    if (!target) return -1;
    if (FSendTo == nullptr) return Missing(-1);
    return FSendTo(socket, static_cast<const char*>(buffer), length, flags, &*target, sizeof(ws::TSockAddrIn));
}

std::int32_t TIdStackWinsock::SysSendToWithTimeToLive(ws::TSocket socket, const void* buffer, std::int32_t length,
                                                      std::int32_t flags, const std::string& address,
                                                      std::int32_t port, std::int32_t timeToLive) {
    const std::optional<ws::TSockAddr> target = TargetAddress(address, port);
    if (!target) return -1;
    // Tested after the address is built, so a malformed address raises even where datagrams cannot
    // carry a time to live.
    if (!platform::DatagramsCarryTimeToLive()) return Missing(-1);
    // Goes through the platform layer instead of FSendTo, which is why that pointer is not tested
    // here.
    return platform::SendToWithTimeToLive(socket, buffer, length, flags, &*target, sizeof(ws::TSockAddrIn),
                                          timeToLive);
}

std::int32_t TIdStackWinsock::SysSetSockOpt(ws::TSocket socket, std::int32_t level,
                                            std::int32_t optionName, const void* value,
                                            std::int32_t length) {
    if (FSetSockOpt == nullptr) return Missing(-1);
    return FSetSockOpt(socket, level, optionName, static_cast<const char*>(value), length);
}

std::int32_t TIdStackWinsock::SysGetSockOpt(ws::TSocket socket, std::int32_t level, std::int32_t optionName,
                                            void* value, std::int32_t& length) {
    if (FGetSockOpt == nullptr) return Missing(-1);
    int size = length;
    const int result = FGetSockOpt(socket, level, optionName, static_cast<char*>(value), &size);
    // Stored even when the call fails; only a missing entry point leaves the caller's length as it
    // was.
    length = size;
    return result;
}

ws::TSocket TIdStackWinsock::SysSocket(std::int32_t family, std::int32_t type, std::int32_t protocol) {
    // Fails with InvalidSocket rather than -1, since the result is a socket handle and not a
    // status.
    if (FSocket == nullptr) return Missing(ws::InvalidSocket);
    return FSocket(family, type, protocol);
}

std::int32_t TIdStackWinsock::SysShutdown(ws::TSocket socket, std::int32_t how) {
    if (FShutdown == nullptr) return Missing(-1);
    return FShutdown(socket, how);
}

std::int32_t TIdStackWinsock::SysLastError() {
    // Read this straight after the failing call, because a later socket call can replace the
    // value.
    return FGetLastError != nullptr ? FGetLastError() : MissingEntryPointError;
}
