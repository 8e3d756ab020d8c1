// SPDX-License-Identifier: MIT
#pragma once
// Which file at HistoryFile the history may write: one it made itself, known
// by the mark it puts in every file it creates (SQLite's application_id), or
// a new one. Anything else there (the settings file, /etc/passwd after a
// typo, another program's database) is neither written nor set aside.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace history {

// "Korv".
constexpr std::int32_t HistoryApplicationId = 0x4B6F7276;

// The file at HistoryFile is not the history's: the text says why.
class ENotHistoryFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class THistoryFileClaim {
    New,       // made here (mode 0640, less what the umask takes) or empty
    Marked,    // carries the mark
    Unmarked,  // an unmarked file with exactly the history's tables: one
               // made before files were marked, to be marked now
};

// Creates the file when it does not exist. Raises ENotHistoryFile for a
// file that is not the history's, and std::runtime_error when the file can
// be neither read nor made.
THistoryFileClaim ClaimHistoryFile(const std::string& path);

}  // namespace history
