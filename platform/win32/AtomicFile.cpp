// SPDX-License-Identifier: MIT
// Win32 backend: the temporary file is created anew, written whole, then
// moved over the target with MoveFileExW(MOVEFILE_REPLACE_EXISTING), which
// swaps the name in one step. A target held open by a reader without
// FILE_SHARE_DELETE refuses the move; that write fails and the next one
// tries again.
#include "platform/AtomicFile.h"

#include "platform/AnsiText.h"
#include "platform/Exception.h"
#include "platform/SystemError.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

// Replaces a file's contents through a neighbour named with ".tmp" added, so the target keeps its
// old contents until the final move. ReplaceFileContents checks the target, lets the producer
// write pieces into a TTemporaryFile, then calls MoveTo. A failure on the way throws, and the
// destructor then removes the unfinished file.
[[noreturn]] void RaiseLastError() {
    // Read before the message is built, since further system calls could change it.
    const DWORD error = GetLastError();
    throw EInOutError(platform::SystemErrorMessage(error), static_cast<int>(error));
}

std::wstring Wide(const std::string& ansi) {
    const std::u16string utf16 = platform::AnsiToUtf16(ansi);
    return std::wstring(utf16.begin(), utf16.end());
}

// The temporary file, removed again unless it was moved.
class TTemporaryFile {
public:
    explicit TTemporaryFile(std::wstring path) : FPath(std::move(path)) {
        // Clears a leftover from an interrupted run; having none is fine. A second writer to the
        // same path fails here while the first holds the file open.
        if (!DeleteFileW(FPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) RaiseLastError();
        FHandle = CreateFileW(FPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE) RaiseLastError();
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    ~TTemporaryFile() {
        if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
        if (!FMoved) DeleteFileW(FPath.c_str());
    }

    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            // WriteFile takes a 32-bit count, so large pieces go out in steps of at most 1 GiB:
            // 2.5 GiB takes 1, 1 and 0.5 when each write is complete.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(FHandle, bytes.data(), chunk, &written, nullptr)) RaiseLastError();
            // Success with nothing written would otherwise loop forever.
            if (written == 0) {
                SetLastError(ERROR_DISK_FULL);
                RaiseLastError();
            }
            bytes.remove_prefix(written);
        }
    }

    void MoveTo(const std::wstring& target) {
        const HANDLE handle = FHandle;
        // Cleared before closing, so that the destructor cannot close the handle twice if an error
        // is thrown. The close must come before the move, because the file was opened without
        // sharing.
        FHandle = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle)) RaiseLastError();
        if (!MoveFileExW(FPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) RaiseLastError();
        FMoved = true;
    }

private:
    std::wstring FPath;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    bool FMoved = false;
};

}  // namespace

namespace platform {

void ReplaceFileContents(const std::string& path, const std::function<void(const TContentsWriter& write)>& produce) {
    const std::wstring target = Wide(path);
    // A target whose attributes cannot be read, such as a new file, passes this check.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        throw EInOutError("Not a regular file", ERROR_ALREADY_EXISTS);
    }
    TTemporaryFile temporary(Wide(path + ".tmp"));
    produce([&temporary](std::string_view piece) { temporary.Write(piece); });
    temporary.MoveTo(target);
}

void ReplaceFileContents(const std::string& path, std::string_view contents) {
    ReplaceFileContents(path, [contents](const TContentsWriter& write) { write(contents); });
}

}  // namespace platform
