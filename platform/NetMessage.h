// SPDX-License-Identifier: MIT
#pragma once
// The network message function: delivers one message to a user or a
// computer. It has the shape of netapi32's NetMessageBufferSend, so the
// Windows backend forwards to the real function unchanged; on Linux the
// message goes to the terminals of logged-in users (see the backend).
//
// Texts are zero-terminated UTF-16. servername and fromname may be null
// (the local computer sends; the default sender name). buf holds buflen bytes
// of UTF-16 text; the message ends at its first zero character or at the end
// of the buffer. The result is 0 or a Win32 / network management error code.
#include <cstdint>

namespace platform {

// Result codes of the send, as the Windows function reports them.
namespace NetMessageResult {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t NotSupported = 50;
inline constexpr std::uint32_t InvalidParameter = 87;
inline constexpr std::uint32_t NetworkError = 2136;
inline constexpr std::uint32_t NameNotFound = 2273;
}  // namespace NetMessageResult

std::uint32_t NetMessageBufferSend(const char16_t* servername, const char16_t* msgname,
                                   const char16_t* fromname, const std::uint8_t* buf,
                                   std::uint32_t buflen);

}  // namespace platform
