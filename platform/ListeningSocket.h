// SPDX-License-Identifier: MIT
#pragma once
// What the status pages need of the system's sockets beyond the HTTP
// library: a listening socket that the service manager opened before the
// start, room for many descriptors, and cutting a connection that another
// thread owns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct sockaddr;

namespace platform {

using TSocketHandle = std::intptr_t;

// An address literal read into bytes: IPv4 in the first four.
struct TAddressLiteral {
    bool V6 = false;
    std::array<std::uint8_t, 16> Bytes{};
    bool operator==(const TAddressLiteral&) const = default;
};
// "127.0.0.1" or "::1" (no brackets); nothing for any other text.
std::optional<TAddressLiteral> ParseAddressLiteral(std::string_view text);

// A listening stream socket that the service manager handed over (systemd's
// LISTEN_PID and LISTEN_FDS, descriptors from 3 on) bound to exactly
// `address`. The hand-over is taken once: afterwards the environment no
// longer names it, and no child inherits any of the sockets.
std::optional<TSocketHandle> TakeInheritedListener(const sockaddr& address);

// Raises the number of descriptors this process may hold towards `wanted`
// as far as it is allowed to; gives the number it may hold now.
std::size_t RaiseDescriptorLimit(std::size_t wanted);

// Ends both directions of a connection; its owner notices and closes it.
void ShutdownSocket(TSocketHandle socket) noexcept;

// Closes this process's handle only; a copy the service manager holds goes
// on listening.
void CloseSocket(TSocketHandle socket) noexcept;

}  // namespace platform
