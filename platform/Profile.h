// SPDX-License-Identifier: MIT
#pragma once
// A settings (profile, INI) file: sections in brackets, key=value entries,
// names matched without regard to case, the first occurrence of a key giving
// its value. Read-only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// At most this many characters of a value arrive (a 2048-byte buffer).
// Every key name of a section arrives, however many: a host list is never
// cut short.
inline constexpr std::size_t ProfileValueLimit = 2047;

class TProfileFile {
public:
    // A file that does not exist reads as empty: every read gives its default.
    explicit TProfileFile(std::string path);
    ~TProfileFile();
    TProfileFile(const TProfileFile&) = delete;
    TProfileFile& operator=(const TProfileFile&) = delete;

    const std::string& Path() const { return FPath; }

    // The value of the key's first occurrence in the section, or fallback.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // The key names of the section in file order, repeated ones included.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // The names of the sections that hold at least one key, in file order,
    // each once (without regard to case).
    std::vector<std::string> ReadSections() const;

private:
    struct Entry {
        std::uint32_t section;  // in FSections
        std::string key;
        std::string value;
    };
    std::string FPath;
    // Each section header's name, as written; an entry names its header's.
    std::vector<std::string> FSections;
    std::vector<Entry> FEntries;
    // The first entry of each section and key, by their upper-cased names
    // joined with a zero byte: a read costs the same whatever the file's size.
    std::unordered_map<std::string, std::size_t> FFirst;
};

}  // namespace platform
