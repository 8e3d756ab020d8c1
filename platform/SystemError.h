// SPDX-License-Identifier: MIT
#pragma once
// Error numbers of the service framework and the service manager, in the
// numbering of Win32 error codes, and the system's message text for each.
#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint32_t ErrorSuccess = 0;
inline constexpr std::uint32_t ErrorAccessDenied = 5;
inline constexpr std::uint32_t ErrorGenFailure = 31;
inline constexpr std::uint32_t ErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t ErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t ErrorServiceExists = 1073;

// The system's message text for an error number.
std::string SystemErrorMessage(std::uint32_t code);

}  // namespace platform
