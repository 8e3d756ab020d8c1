// SPDX-License-Identifier: MIT
// Win32 backend: the service manager hands over no sockets and the number
// of sockets has no per-process limit to raise.
#include "platform/ListeningSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace platform {

std::optional<TSocketHandle> TakeInheritedListener(const sockaddr&) { return std::nullopt; }

std::size_t RaiseDescriptorLimit(std::size_t wanted) { return wanted; }

void ShutdownSocket(TSocketHandle socket) noexcept { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(TSocketHandle socket) noexcept { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace platform
