// SPDX-License-Identifier: MIT
// POSIX backend: the directory is opened once; each entry is opened with
// O_NOFOLLOW | O_PATH relative to it and checked through that descriptor,
// then unlinked relative to the same directory. unlinkat never follows the
// last component, so an entry swapped for a link in between loses only the
// link, never what it points to.
#include "platform/OwnFileRemoval.h"

#include "platform/posix/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

class Directory {
public:
    explicit Directory(int fd) : FDir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (FDir == nullptr && fd >= 0) ::close(fd);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() {
        if (FDir != nullptr) ::closedir(FDir);
    }
    DIR* Get() const { return FDir; }

private:
    DIR* FDir;
};

bool IsOurs(int dirFd, const char* name) {
    const posix::TFileDescriptor entry(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.Get() < 0) return false;
    struct stat info{};
    if (::fstat(entry.Get(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

}  // namespace

TFileRemovals RemoveOwnFiles(const std::string& dir, const std::function<bool(std::string_view name)>& select) {
    TFileRemovals result;
    const std::string path = dir.empty() ? std::string(".") : dir;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        result.Failed.push_back({"", std::strerror(errno)});
        return result;
    }
    // The directory stream owns fd from here; dirfd() hands it back.
    Directory directory(fd);
    if (directory.Get() == nullptr) {
        result.Failed.push_back({"", std::strerror(errno)});
        return result;
    }
    const int dirFd = ::dirfd(directory.Get());
    // Names first, removals after: unlinking while readdir walks the
    // directory may make it skip or repeat entries.
    std::vector<std::string> chosen;
    while (const dirent* entry = ::readdir(directory.Get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (select(name)) chosen.emplace_back(name);
    }
    for (const std::string& name : chosen) {
        if (!IsOurs(dirFd, name.c_str())) continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
            result.Removed.push_back(name);
        } else {
            result.Failed.push_back({name, std::strerror(errno)});
        }
    }
    return result;
}

}  // namespace platform
