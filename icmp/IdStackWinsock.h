// SPDX-License-Identifier: MIT
#pragma once
// The stack on Windows Sockets 1.1, loaded at run time: each primitive is one
// call through the entry point looked up at load time.
#include "icmp/IdStack.h"

#include <optional>

class TIdStackWinsock : public TIdStack {
public:
    // Loads the library and starts Windows Sockets 1.1; raises
    // EIdStackCanNotLoadWinsock or EIdStackInitializationFailed, and then
    // holds nothing.
    TIdStackWinsock();
    ~TIdStackWinsock() override;

    std::int32_t SysCloseSocket(ws::TSocket socket) override;
    std::string SysHostByName(const std::string& hostName) override;
    std::int32_t SysRecv(ws::TSocket socket, void* buffer, std::int32_t length,
                         std::int32_t flags) override;
    std::int32_t SysSelect(TIdSocketList* readList, TIdSocketList* writeList, TIdSocketList* errorList,
                           std::int32_t timeout) override;
    std::int32_t SysSendTo(ws::TSocket socket, const void* buffer, std::int32_t length, std::int32_t flags,
                           const std::string& address, std::int32_t port) override;
    std::int32_t SysSendToWithTimeToLive(ws::TSocket socket, const void* buffer, std::int32_t length,
                                         std::int32_t flags, const std::string& address, std::int32_t port,
                                         std::int32_t timeToLive) override;
    std::int32_t SysSetSockOpt(ws::TSocket socket, std::int32_t level, std::int32_t optionName,
                               const void* value, std::int32_t length) override;
    std::int32_t SysGetSockOpt(ws::TSocket socket, std::int32_t level, std::int32_t optionName, void* value,
                               std::int32_t& length) override;
    ws::TSocket SysSocket(std::int32_t family, std::int32_t type, std::int32_t protocol) override;
    std::int32_t SysShutdown(ws::TSocket socket, std::int32_t how) override;
    std::int32_t SysLastError() override;

private:
    // A call through an entry point that the library lacks fails like a
    // socket call whose last error is "not supported".
    static constexpr std::int32_t MissingEntryPointError = 10045;
    template <typename T>
    T Missing(T failure) {
        if (FSetLastError != nullptr) FSetLastError(MissingEntryPointError);
        return failure;
    }

    // The Windows record of an IPv4 address and port; nothing (with the last
    // error set) where the library lacks htons.
    std::optional<ws::TSockAddr> TargetAddress(const std::string& address, std::int32_t port);

    ws::TWsaStartupProc FStartup = nullptr;
    ws::TWsaCleanupProc FCleanup = nullptr;
    ws::TWsaCancelBlockingCallProc FCancelBlockingCall = nullptr;
    ws::TWsaGetLastErrorProc FGetLastError = nullptr;
    ws::TWsaSetLastErrorProc FSetLastError = nullptr;
    ws::TSocketProc FSocket = nullptr;
    ws::TSetSockOptProc FSetSockOpt = nullptr;
    ws::TGetSockOptProc FGetSockOpt = nullptr;
    ws::TSelectProc FSelect = nullptr;
    ws::TRecvProc FRecv = nullptr;
    ws::TSendToProc FSendTo = nullptr;
    ws::THtonsProc FHtons = nullptr;
    ws::TGetHostByNameProc FGetHostByName = nullptr;
    ws::TShutdownProc FShutdown = nullptr;
    ws::TCloseSocketProc FCloseSocket = nullptr;
};
