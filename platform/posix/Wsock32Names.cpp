// SPDX-License-Identifier: MIT
// POSIX backend: name lookup of the built-in socket library. gethostbyname is
// answered through getaddrinfo (IPv4 only); its result lives in a per-thread
// record, as the Windows one does, until the thread's next lookup.
#include "platform/posix/Wsock32Internal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wsock32 {

namespace {

// Answers a host name query with a record the calling thread keeps, and translates lookup failures
// into Windows Sockets numbers. The lookup fills owned storage first: the name and the distinct
// IPv4 addresses as four bytes each. Only then is the returned entry pointed into that storage, so
// the pointers hold just as long as it stays unchanged. A lookup that getaddrinfo refuses leaves
// the thread's previous record as it was.
struct THostRecord {
    ws::THostEnt Entry{};
    std::string Name;
    std::vector<std::array<char, 4>> Addresses;
    std::vector<char*> AddressList;
    char* NoAliases[1] = {nullptr};
};

}  // namespace

int WsaErrorFromLookup(int code) {
    switch (code) {
    case EAI_NONAME: return ws::WsaHostNotFound;
    case EAI_AGAIN: return ws::WsaTryAgain;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return ws::WsaNoData;
    case EAI_MEMORY: return ws::WsaEnobufs;
    // Here the reason is in errno, so nothing that may change errno can run between getaddrinfo
    // and this call.
    case EAI_SYSTEM: return WsaErrorFromErrno(errno);
    default: return ws::WsaNoRecovery;
    }
}

ws::THostEnt* KORVANE_WINAPI GetHostByName(const char* name) {
    if (name == nullptr) {
        Fail(ws::WsaEfault);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(name, nullptr, &hints, &found);
    if (code != 0) {
        Fail(WsaErrorFromLookup(code));
        return nullptr;
    }
    thread_local THostRecord record;
    record.Name = found->ai_canonname != nullptr ? found->ai_canonname : name;
    record.Addresses.clear();
    for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
        if (each->ai_family != AF_INET) continue;
        std::array<char, 4> bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(each->ai_addr)->sin_addr, 4);
        bool seen = false;
        for (const auto& known : record.Addresses) seen = seen || known == bytes;
        if (!seen) record.Addresses.push_back(bytes);
    }
    ::freeaddrinfo(found);
    if (record.Addresses.empty()) {
        Fail(ws::WsaNoData);
        return nullptr;
    }
    // Pointers are taken only now that Addresses is complete: a later push_back could move its
    // elements and leave them dangling. Two addresses give three entries, the last a null that
    // ends the list.
    record.AddressList.clear();
    for (auto& bytes : record.Addresses) record.AddressList.push_back(bytes.data());
    record.AddressList.push_back(nullptr);
    record.Entry.h_name = record.Name.data();
    record.Entry.h_aliases = record.NoAliases;
    record.Entry.h_addrtype = ws::AfInet;
    record.Entry.h_length = 4;
    record.Entry.h_addr_list = record.AddressList.data();
    return &record.Entry;
}

int KORVANE_WINAPI GetHostName(char* name, int namelen) {
    if (name == nullptr || namelen <= 0) return Fail(ws::WsaEfault);
    if (::gethostname(name, static_cast<std::size_t>(namelen)) != 0) {
        // A name longer than the buffer counts as a bad buffer, not as the translated 10063.
        return Fail(errno == ENAMETOOLONG ? ws::WsaEfault : WsaErrorFromErrno(errno));
    }
    return 0;
}

}  // namespace wsock32
