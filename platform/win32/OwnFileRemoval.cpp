// SPDX-License-Identifier: MIT
// Win32 backend: FindFirstFile over the directory; directories and reparse
// points (symbolic links, junctions) are passed over, and a file is removed
// by its name in that directory. The owner is not compared: the service's
// account (local system) owns what it writes, and the log directory is the
// administrator's to keep for it.
#include "platform/OwnFileRemoval.h"

#include "platform/SystemError.h"

#include <windows.h>

namespace platform {

TFileRemovals RemoveOwnFiles(const std::string& dir, const std::function<bool(std::string_view name)>& select) {
    TFileRemovals result;
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((dir + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) result.Failed.push_back({"", SystemErrorMessage(error)});
        return result;
    }
    std::vector<std::string> chosen;
    do {
        const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if ((found.dwFileAttributes & skipped) == 0 && select(found.cFileName)) chosen.emplace_back(found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    for (const std::string& name : chosen) {
        if (::DeleteFileA((dir + name).c_str())) {
            result.Removed.push_back(name);
        } else {
            result.Failed.push_back({name, SystemErrorMessage(::GetLastError())});
        }
    }
    return result;
}

}  // namespace platform
