// SPDX-License-Identifier: MIT
// POSIX backend: stat for the kind, access(2) for the right to create and
// remove names in it (search and write), as the real user of the process.
#include "platform/DirectoryAccess.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

TDirectoryAccess DirectoryAccess(const std::string& path) {
    const std::string name = path.empty() ? std::string(".") : path;
    struct stat info{};
    if (::stat(name.c_str(), &info) != 0) return TDirectoryAccess::Missing;
    if (!S_ISDIR(info.st_mode)) return TDirectoryAccess::NotADirectory;
    if (::access(name.c_str(), W_OK | X_OK) != 0) return TDirectoryAccess::NotWritable;
    return TDirectoryAccess::Writable;
}

}  // namespace platform
