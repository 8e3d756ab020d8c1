// SPDX-License-Identifier: MIT
#pragma once
// Whether a directory exists and the process may create files in it, for a
// check of the settings before the service uses them.
#include <string>

namespace platform {

enum class TDirectoryAccess { Writable, Missing, NotADirectory, NotWritable };

TDirectoryAccess DirectoryAccess(const std::string& path);

}  // namespace platform
