// SPDX-License-Identifier: MIT
#pragma once
// Removal of files of the process's own in one directory, for a service
// that clears out what it wrote earlier: only regular files, only those of
// the process's user (POSIX), never through a symbolic link, each looked at
// and removed relative to the one directory opened.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TFileRemovals {
    std::vector<std::string> Removed;  // names, in no particular order
    // A name (empty: the directory itself) with the reason it stayed.
    struct TFailure {
        std::string Name;
        std::string Reason;
    };
    std::vector<TFailure> Failed;
};

// Every entry of dir whose name select accepts is removed when it is a
// regular file with a single link, owned by the process's effective user;
// anything else it accepts is passed over in silence (it is not ours).
TFileRemovals RemoveOwnFiles(const std::string& dir, const std::function<bool(std::string_view name)>& select);

}  // namespace platform
