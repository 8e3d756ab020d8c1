// SPDX-License-Identifier: MIT
// Win32 backend: the activity log's file on a file handle, opened with
// FILE_SHARE_READ so that other programs may read it while no one else may
// write or delete it. Each write goes straight to the system (WriteFile, no
// buffer of ours), so a line survives the death of the process. Win32 error
// codes are translated here into the messages of EInOutError.
#include "platform/LogFile.h"

#include "platform/Exception.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace {

constexpr char kEndOfFileMark = 26;  // Ctrl+Z
constexpr LONGLONG kMarkSearchSpan = 128;

[[noreturn]] void RaiseInOutError(DWORD error) {
    const int code = static_cast<int>(error);
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            throw EInOutError("File not found", code);
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_DRIVE:
            throw EInOutError("Invalid file name", code);
        case ERROR_TOO_MANY_OPEN_FILES:
            throw EInOutError("Too many open files", code);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            throw EInOutError("File access denied", code);
        case ERROR_HANDLE_EOF:
            throw EInOutError("Read beyond end of file", code);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            throw EInOutError("Disk full", code);
        default:
            throw EInOutError("I/O error " + std::to_string(error), code);
    }
}

[[noreturn]] void RaiseLastError() { RaiseInOutError(GetLastError()); }

class THandle {
public:
    explicit THandle(HANDLE handle) : FHandle(handle) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() {
        if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
    }
    HANDLE Get() const { return FHandle; }
    HANDLE Release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }

private:
    HANDLE FHandle;
};

void Seek(HANDLE file, LONGLONG offset, DWORD method) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file, distance, nullptr, method)) RaiseLastError();
}

// Cuts an existing file at the first end-of-file mark among its last 128
// bytes; a mark before them is text and stays.
void CutAtEndOfFileMark(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) RaiseLastError();
    const LONGLONG span = std::min(size.QuadPart, kMarkSearchSpan);
    if (span <= 0) return;
    const LONGLONG start = size.QuadPart - span;
    std::array<char, kMarkSearchSpan> tail{};
    Seek(file, start, FILE_BEGIN);
    DWORD got = 0;
    if (!ReadFile(file, tail.data(), static_cast<DWORD>(span), &got, nullptr)) RaiseLastError();
    if (got < span) RaiseInOutError(ERROR_HANDLE_EOF);
    const auto end = tail.begin() + span;
    const auto mark = std::find(tail.begin(), end, kEndOfFileMark);
    if (mark == end) return;
    Seek(file, start + (mark - tail.begin()), FILE_BEGIN);
    if (!SetEndOfFile(file)) RaiseLastError();
}

}  // namespace

struct TLogFile::TImpl {
    HANDLE File = INVALID_HANDLE_VALUE;
};

TLogFile::TLogFile() : FImpl(std::make_unique<TImpl>()) {}

TLogFile::~TLogFile() {
    if (FImpl->File != INVALID_HANDLE_VALUE) CloseHandle(FImpl->File);
}

bool TLogFile::IsOpen() const { return FImpl->File != INVALID_HANDLE_VALUE; }

void TLogFile::Open(const std::string& path) {
    Close();
    // OPEN_ALWAYS both continues an existing file and creates a missing one,
    // so no existing log is ever truncated.
    THandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) RaiseLastError();
    CutAtEndOfFileMark(file.Get());
    Seek(file.Get(), 0, FILE_END);
    FImpl->File = file.Release();
}

void TLogFile::Write(std::string_view bytes) {
    if (FImpl->File == INVALID_HANDLE_VALUE) RaiseInOutError(ERROR_INVALID_HANDLE);
    // A write that cannot complete (a full disk) is taken back whole: a part
    // left in the file would glue the next line to it.
    LARGE_INTEGER before{};
    if (!SetFilePointerEx(FImpl->File, LARGE_INTEGER{}, &before, FILE_CURRENT)) RaiseLastError();
    while (!bytes.empty()) {
        DWORD written = 0;
        const BOOL ok = WriteFile(FImpl->File, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        if (!ok || written == 0) {
            const DWORD error = ok ? ERROR_DISK_FULL : GetLastError();
            // The write's own error is what the caller hears.
            if (SetFilePointerEx(FImpl->File, before, nullptr, FILE_BEGIN)) SetEndOfFile(FImpl->File);
            RaiseInOutError(error);
        }
        bytes.remove_prefix(written);
    }
}

void TLogFile::Close() {
    if (FImpl->File == INVALID_HANDLE_VALUE) return;
    // The handle is released even when the close reports an error.
    HANDLE file = std::exchange(FImpl->File, INVALID_HANDLE_VALUE);
    if (!CloseHandle(file)) RaiseLastError();
}
