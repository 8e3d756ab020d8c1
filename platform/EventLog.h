// SPDX-License-Identifier: MIT
#pragma once
// The system's event log: error entries under a source name (the service
// name, or the program file's name for what concerns the process).
#include <string_view>

namespace platform {

// Writes one error entry; an entry that cannot be delivered is lost, as the
// event log offers no one to tell.
void ReportErrorEvent(std::string_view source, std::string_view text);

}  // namespace platform
