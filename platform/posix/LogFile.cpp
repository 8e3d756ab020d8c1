// SPDX-License-Identifier: MIT
// POSIX backend: the activity log's file on a file descriptor. The exclusive
// flock stands in for the sharing mode that keeps other writers out; errno is
// translated here into the messages of EInOutError.
//
// The service writes as root into a directory that others may be able to
// write: the day's file is opened without following a symlink, must be a
// regular file of the service's own user with no other link to it, and what
// it creates only its owner and group may read, so nobody else can hold a
// lock on it.
#include "platform/LogFile.h"

#include "platform/Exception.h"
#include "platform/posix/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kEndOfFileMark = 26;  // Ctrl+Z
constexpr off_t kMarkSearchSpan = 128;
constexpr mode_t kCreateMode = 0640;

[[noreturn]] void RaiseInOutError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            throw EInOutError("File not found", error);
        case ENAMETOOLONG:
        case EINVAL:
        case EILSEQ:
            throw EInOutError("Invalid file name", error);
        case EMFILE:
        case ENFILE:
            throw EInOutError("Too many open files", error);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case ELOOP:   // a symlink where the file should be
        case ENXIO:   // a socket or a FIFO without a reader
        case EWOULDBLOCK:  // the file is held by another writer
            throw EInOutError("File access denied", error);
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            throw EInOutError("Disk full", error);
        default:
            throw EInOutError("I/O error " + std::to_string(error), error);
    }
}

[[noreturn]] void RaiseReadPastEnd() { throw EInOutError("Read beyond end of file", 0); }

// Cuts an existing file at the first end-of-file mark among its last 128
// bytes; a mark before them is text and stays.
void CutAtEndOfFileMark(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) RaiseInOutError(errno);
    const off_t span = std::min(info.st_size, kMarkSearchSpan);
    if (span <= 0) return;
    std::array<char, kMarkSearchSpan> tail{};
    const off_t start = info.st_size - span;
    ssize_t got;
    do {
        got = ::pread(fd, tail.data(), static_cast<std::size_t>(span), start);
    } while (got < 0 && errno == EINTR);
    if (got < 0) RaiseInOutError(errno);
    if (got < span) RaiseReadPastEnd();
    const auto end = tail.begin() + span;
    const auto mark = std::find(tail.begin(), end, kEndOfFileMark);
    if (mark == end) return;
    if (::ftruncate(fd, start + (mark - tail.begin())) != 0) RaiseInOutError(errno);
}

}  // namespace

struct TLogFile::TImpl {
    platform::posix::TFileDescriptor Fd;
};

TLogFile::TLogFile() : FImpl(std::make_unique<TImpl>()) {}

TLogFile::~TLogFile() = default;

bool TLogFile::IsOpen() const { return FImpl->Fd.Valid(); }

void TLogFile::Open(const std::string& path) {
    Close();
    // One open both continues an existing file and creates a missing one, so
    // no existing log is ever truncated; O_APPEND keeps every write at the
    // end, also after the cut.
    // O_NONBLOCK keeps a FIFO put in the file's place from holding the open.
    platform::posix::TFileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                  kCreateMode));
    if (fd.Get() < 0) RaiseInOutError(errno);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) RaiseInOutError(errno);
    if (!S_ISREG(info.st_mode)) RaiseInOutError(EACCES);
    // The day's file must be the service's own: one that another user made
    // first (in a directory open to all) stays that user's to read and
    // change, and a second link can put the log where its name says nothing.
    if (info.st_uid != ::geteuid() || info.st_nlink != 1) RaiseInOutError(EACCES);
    // Writes to a regular file never wait anyway; the flag only served the open.
    if (::fcntl(fd.Get(), F_SETFL, O_APPEND) != 0) RaiseInOutError(errno);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) RaiseInOutError(errno);
    CutAtEndOfFileMark(fd.Get());
    FImpl->Fd = std::move(fd);
}

void TLogFile::Write(std::string_view bytes) {
    if (!FImpl->Fd.Valid()) RaiseInOutError(EBADF);
    // A write that cannot complete (a full disk) is taken back whole: a part
    // left in the file would glue the next line to it. This is the file's
    // only writer, and it appends, so what this call wrote is the end of the
    // file: the size before is read only when it is needed.
    off_t written = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(FImpl->Fd.Get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            written += n;
            continue;
        }
        const int error = n == 0 ? ENOSPC : errno;
        if (error == EINTR) continue;
        // The write's own error is what the caller hears; a failed truncate
        // can add nothing to it.
        struct stat now {};
        if (written > 0 && ::fstat(FImpl->Fd.Get(), &now) == 0 && now.st_size >= written) {
            [[maybe_unused]] const int cut = ::ftruncate(FImpl->Fd.Get(), now.st_size - written);
        }
        RaiseInOutError(error);
    }
}

void TLogFile::Close() {
    if (!FImpl->Fd.Valid()) return;
    // The descriptor is released even when close reports an error.
    const int fd = FImpl->Fd.Release();
    if (::close(fd) != 0 && errno != EINTR) RaiseInOutError(errno);
}
