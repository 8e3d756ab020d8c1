// SPDX-License-Identifier: MIT
// Win32 backend: nothing is checked. A service runs as LocalSystem, and who
// may change a file is decided by its access control list, not by an owner
// and mode bits; judging a list (inherited entries, groups, deny entries)
// soundly is a facility of its own that this backend does not have yet.
// Program Files and the Windows directory, where an administrator puts the
// program and its settings, are closed to users by their default lists.
#include "platform/TrustedFile.h"

namespace platform {

TTrustedOwners TrustedOwnersOfProcess() { return TTrustedOwners::Anyone; }

void CheckTrustedFile(const std::string&, TTrustedOwners) {}

void CheckTrustedDirectory(const std::string&, TTrustedOwners) {}

void CheckTrustedProgram(const std::string&, TTrustedOwners) {}

}  // namespace platform
