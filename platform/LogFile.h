// SPDX-License-Identifier: MIT
#pragma once
// The activity log's text file. Opening it takes the file for this writer
// alone (others may still read it), continues an existing file at its end and
// creates a missing one. Every write reaches the file before it returns, so
// nothing is lost when the process dies. Failures raise EInOutError
// (platform/Exception.h) whose message names the failure.
#include <memory>
#include <string>
#include <string_view>

class TLogFile {
public:
    TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;
    ~TLogFile();  // closes the file, reporting nothing

    // Opens the file at path for appending, creating it when it does not
    // exist. An old end-of-file mark (byte 26) among the last 128 bytes of
    // an existing file is cut off together with everything after it. Raises
    // when the file can be neither opened nor created, or when another
    // writer holds it. A file already open is closed first. Where the system
    // has symlinks, the path must name a regular file itself (no symlink, no
    // FIFO, no device), owned by the process's user and with no second hard
    // link, else access is denied; a new file is readable by its owner and
    // group only.
    void Open(const std::string& path);

    // Appends the bytes as they are; raises when not open or on a failed
    // write. A write that cannot complete leaves the file as it was before.
    void Write(std::string_view bytes);

    // Closes the file; nothing happens when it is not open. Raises when the
    // system reports a failure of the close.
    void Close();

    bool IsOpen() const;

private:
    struct TImpl;  // the backend's handle
    std::unique_ptr<TImpl> FImpl;
};
