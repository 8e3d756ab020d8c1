// SPDX-License-Identifier: MIT
#pragma once
// A host name's IPv4 address, looked up by the system on the calling thread,
// apart from the socket layer (which has a lookup of its own through its
// socket library). Safe on any thread, also while the process ends.
#include <array>
#include <cstdint>
#include <string>

namespace platform {

// The first IPv4 address of a host name, in network order: 0, or the
// Windows Sockets number of the failure (11001 not found, 11002 try again,
// 11003 no recovery, 11004 no IPv4 address), as the socket library's
// gethostbyname reports it.
std::int32_t LookupIPv4Host(const std::string& name, std::array<std::uint8_t, 4>& found);

}  // namespace platform
