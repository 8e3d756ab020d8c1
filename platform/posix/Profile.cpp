// SPDX-License-Identifier: MIT
// POSIX backend: the profile functions are our own reader of the settings
// file, with the rules of the Windows profile functions: blanks around names
// and values removed, one pair of matching surrounding quotes removed from a
// value, lines starting with ';' are comments, a line without '=' is no
// entry, a section that occurs again continues the first. The file is read
// once, when the object is made.
#include "platform/Profile.h"
#include "platform/SameText.h"
#include "platform/posix/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string Limited(std::string_view value) { return std::string(value.substr(0, ProfileValueLimit)); }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Section and key as one text, equal for every spelling SameText takes as one.
std::string FoldedKey(std::string_view section, std::string_view key) {
    std::string folded;
    folded.reserve(section.size() + 1 + key.size());
    for (char c : section) folded += UpperAscii(c);
    folded += '\0';
    for (char c : key) folded += UpperAscii(c);
    return folded;
}

// The whole file, or nothing when it is not a regular file: a FIFO or a
// device in its place must not hold the reader (O_NONBLOCK) nor feed it.
bool ReadRegularFile(const std::string& path, std::string& text) {
    const posix::TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) return false;
    struct stat info {};
    bool ok = ::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            ok = errno == EINTR;
            continue;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return ok;
}

}  // namespace

TProfileFile::TProfileFile(std::string path) : FPath(std::move(path)) {
    std::string content;
    if (!ReadRegularFile(FPath, content)) return;
    // A line holds one entry at most: room for every one, so that a list
    // of many thousand hosts is not copied while it grows.
    const std::size_t lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    FEntries.reserve(lines);
    FFirst.reserve(lines);
    std::istringstream file(std::move(content));
    std::string section;
    bool inSection = false;
    std::string line;
    while (std::getline(file, line)) {
        std::string_view text = TrimBlanks(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            text.remove_prefix(1);
            text = text.substr(0, text.find(']'));
            section = std::string(TrimBlanks(text));
            FSections.push_back(section);
            inSection = true;
            continue;
        }
        auto equals = text.find('=');
        if (!inSection || equals == std::string_view::npos) continue;
        std::string_view key = TrimBlanks(text.substr(0, equals));
        if (key.empty()) continue;
        FFirst.try_emplace(FoldedKey(section, key), FEntries.size());
        FEntries.push_back(Entry{static_cast<std::uint32_t>(FSections.size() - 1), std::string(key),
                                 std::string(Unquoted(TrimBlanks(text.substr(equals + 1))))});
    }
}

TProfileFile::~TProfileFile() = default;

std::string TProfileFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
    const auto first = FFirst.find(FoldedKey(section, key));
    return Limited(first == FFirst.end() ? fallback : std::string_view(FEntries[first->second].value));
}

std::vector<std::string> TProfileFile::ReadSection(std::string_view section) const {
    std::vector<bool> named(FSections.size());
    for (std::size_t i = 0; i < FSections.size(); ++i) named[i] = SameText(FSections[i], section);
    const auto inIt = [&named](const Entry& entry) { return named[entry.section]; };
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(std::count_if(FEntries.begin(), FEntries.end(), inIt)));
    for (const Entry& entry : FEntries) {
        if (inIt(entry)) keys.push_back(entry.key);
    }
    return keys;
}

std::vector<std::string> TProfileFile::ReadSections() const {
    std::vector<std::string> sections;
    for (const Entry& entry : FEntries) {
        const std::string& name = FSections[entry.section];
        if (sections.empty() || !SameText(sections.back(), name)) {
            bool seen = false;
            for (const std::string& earlier : sections) seen = seen || SameText(earlier, name);
            if (!seen) sections.push_back(name);
        }
    }
    return sections;
}

}  // namespace platform
