// SPDX-License-Identifier: MIT
// POSIX backend: the message texts of the error numbers that this backend
// reports, in the wording the Windows system gives them.
#include "platform/SystemError.h"

namespace platform {

std::string SystemErrorMessage(std::uint32_t code) {
    switch (code) {
        case 0: return "The operation completed successfully.";
        case 2: return "The system cannot find the file specified.";
        case 5: return "Access is denied.";
        case 6: return "The handle is invalid.";
        case 31: return "A device attached to the system is not functioning.";
        case 123: return "The filename, directory name, or volume label syntax is incorrect.";
        case 1060: return "The specified service does not exist as an installed service.";
        case 1063: return "The service process could not connect to the service controller.";
        case 1073: return "The specified service already exists.";
        default: return "System error " + std::to_string(code) + ".";
    }
}

}  // namespace platform
