// SPDX-License-Identifier: MIT
// POSIX backend: a host name's IPv4 address through getaddrinfo, with the
// failures numbered as the built-in socket library's gethostbyname numbers
// them.
#include "platform/HostLookup.h"

#include "platform/posix/Wsock32Internal.h"

#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

std::int32_t LookupIPv4Host(const std::string& name, std::array<std::uint8_t, 4>& found) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    // As the socket library's gethostbyname asks: the flag changes how some
    // failures are reported.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    if (const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &result); code != 0) {
        return wsock32::WsaErrorFromLookup(code);
    }
    std::int32_t status = ws::WsaNoData;
    for (const addrinfo* each = result; each != nullptr; each = each->ai_next) {
        if (each->ai_family != AF_INET) continue;
        std::memcpy(found.data(), &reinterpret_cast<const sockaddr_in*>(each->ai_addr)->sin_addr, found.size());
        status = 0;
        break;
    }
    ::freeaddrinfo(result);
    return status;
}

}  // namespace platform
