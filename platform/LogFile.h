#pragma once
// PLACEHOLDER until the activity log lands: the log's text file. The owner of
// the activity log replaces this header and implements it per backend.
#include <string>
#include <string_view>

class TLogFile {
public:
    TLogFile() = default;
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;
    ~TLogFile() = default;
    bool IsOpen() const { return false; }
};
