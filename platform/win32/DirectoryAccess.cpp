// SPDX-License-Identifier: MIT
// Win32 backend: the attributes give the kind; a directory marked read-only
// is taken as not writable (the access lists are the administrator's).
#include "platform/DirectoryAccess.h"

#include <windows.h>

namespace platform {

TDirectoryAccess DirectoryAccess(const std::string& path) {
    const std::string name = path.empty() ? std::string(".") : path;
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TDirectoryAccess::Missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return TDirectoryAccess::NotADirectory;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return TDirectoryAccess::NotWritable;
    return TDirectoryAccess::Writable;
}

}  // namespace platform
