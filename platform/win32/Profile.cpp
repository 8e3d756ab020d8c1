// SPDX-License-Identifier: MIT
// Win32 backend: the settings file through the system's profile functions
// (GetPrivateProfileString), which bring their own rules for blanks, quotes
// and comments. Every read goes to the file; nothing is cached here.
#include "platform/Profile.h"

#include <windows.h>

namespace platform {

TProfileFile::TProfileFile(std::string path) : FPath(std::move(path)) {}

TProfileFile::~TProfileFile() = default;

std::string TProfileFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view fallback) const {
    const std::string sectionName(section);
    const std::string keyName(key);
    const std::string defaultText(fallback);
    std::string buffer(ProfileValueLimit + 1, '\0');
    const DWORD n = GetPrivateProfileStringA(sectionName.c_str(), keyName.c_str(), defaultText.c_str(),
                                             buffer.data(), static_cast<DWORD>(buffer.size()), FPath.c_str());
    buffer.resize(n);
    return buffer;
}

std::vector<std::string> TProfileFile::ReadSection(std::string_view section) const {
    const std::string sectionName(section);
    // With no key name the function lists the section's keys, each ended by
    // a zero byte, the list by a second one. A list that does not fit comes
    // back cut, its length the buffer's size less 2: the buffer grows until
    // every name fits, so no host is dropped.
    std::string block(16384, '\0');
    DWORD n = 0;
    for (;;) {
        n = GetPrivateProfileStringA(sectionName.c_str(), nullptr, "", block.data(),
                                     static_cast<DWORD>(block.size()), FPath.c_str());
        if (n + 2 < block.size()) break;
        block.assign(block.size() * 2, '\0');
    }
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (block[i] != '\0') continue;
        if (i > start) keys.emplace_back(block.data() + start, i - start);
        start = i + 1;
    }
    if (start < n) keys.emplace_back(block.data() + start, n - start);
    return keys;
}

std::vector<std::string> TProfileFile::ReadSections() const {
    // As with the keys: a list that filled the block may have been cut, so
    // the block grows until the whole list fits.
    std::string block(16384, '\0');
    DWORD n = 0;
    for (;;) {
        n = GetPrivateProfileSectionNamesA(block.data(), static_cast<DWORD>(block.size()), FPath.c_str());
        if (n + 2 < block.size()) break;
        block.assign(block.size() * 2, '\0');
    }
    std::vector<std::string> sections;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (block[i] != '\0') continue;
        if (i > start && !ReadSection(std::string_view(block.data() + start, i - start)).empty()) {
            sections.emplace_back(block.data() + start, i - start);
        }
        start = i + 1;
    }
    return sections;
}

}  // namespace platform
