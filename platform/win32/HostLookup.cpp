// SPDX-License-Identifier: MIT
// Win32 backend: a host name's IPv4 address through Winsock 2's
// gethostbyname, the lookup behind the socket library's own, whose result
// is kept per thread.
#include "platform/HostLookup.h"

#include <winsock2.h>

#include <cstring>

namespace platform {

std::int32_t LookupIPv4Host(const std::string& name, std::array<std::uint8_t, 4>& found) {
    // Started once for the process and never cleaned up: a lookup may still
    // be under way while the process ends.
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return started;
    const hostent* entry = gethostbyname(name.c_str());
    if (entry == nullptr) return WSAGetLastError();
    if (entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) return WSANO_DATA;
    std::memcpy(found.data(), entry->h_addr_list[0], found.size());
    return 0;
}

}  // namespace platform
