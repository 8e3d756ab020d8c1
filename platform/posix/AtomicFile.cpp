// SPDX-License-Identifier: MIT
// POSIX backend: the temporary file is created anew (never through a
// symbolic link), written whole, then renamed over the target, which POSIX
// makes atomic for every reader. No fsync: the rename keeps readers from a
// partial file, and the next write replaces a file lost to a crash anyway.
#include "platform/AtomicFile.h"

#include "platform/Exception.h"
#include "platform/posix/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void RaiseErrno(int error) { throw EInOutError(std::generic_category().message(error), error); }

// The temporary file, removed again unless it was renamed.
class TTemporaryFile {
public:
    explicit TTemporaryFile(std::string path) : FPath(std::move(path)) {
        if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) RaiseErrno(errno);
        FFd.Reset(::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0640));
        if (!FFd.Valid()) RaiseErrno(errno);
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    ~TTemporaryFile() {
        FFd.Reset();
        if (!FRenamed) ::unlink(FPath.c_str());
    }

    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(FFd.Get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                RaiseErrno(errno);
            }
            if (n == 0) RaiseErrno(ENOSPC);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void RenameTo(const std::string& target) {
        const int fd = FFd.Release();
        if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
        if (::rename(FPath.c_str(), target.c_str()) != 0) RaiseErrno(errno);
        FRenamed = true;
    }

private:
    std::string FPath;
    platform::posix::TFileDescriptor FFd;
    bool FRenamed = false;
};

}  // namespace

namespace platform {

void ReplaceFileContents(const std::string& path, const std::function<void(const TContentsWriter& write)>& produce) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) throw EInOutError("Not a regular file", EEXIST);
    } else if (errno != ENOENT) {
        RaiseErrno(errno);
    }
    TTemporaryFile temporary(path + ".tmp");
    produce([&temporary](std::string_view piece) { temporary.Write(piece); });
    temporary.RenameTo(path);
}

void ReplaceFileContents(const std::string& path, std::string_view contents) {
    ReplaceFileContents(path, [contents](const TContentsWriter& write) { write(contents); });
}

}  // namespace platform
