// SPDX-License-Identifier: MIT
#include "settings/NameValueList.h"

namespace settings {

std::string TNameValueList::Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

void TNameValueList::Reindex() {
    FIndex.clear();
    for (std::size_t i = 0; i < FEntries.size(); ++i) FIndex.emplace(Folded(FEntries[i].name), i);
}

std::optional<std::size_t> TNameValueList::IndexOfName(std::string_view name) const {
    const auto found = FIndex.find(Folded(name));
    if (found == FIndex.end()) return std::nullopt;
    return found->second;
}

std::string TNameValueList::Value(std::string_view name) const {
    auto index = IndexOfName(name);
    return index ? FEntries[*index].value : std::string();
}

void TNameValueList::SetValue(std::string_view name, std::string_view value) {
    auto index = IndexOfName(name);
    if (value.empty()) {
        if (!index) return;
        // Rare (a removal): the places after it move down by one.
        FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(*index));
        Reindex();
        return;
    }
    if (index) {
        FEntries[*index] = Entry{std::string(name), std::string(value)};
    } else {
        FIndex.emplace(Folded(name), FEntries.size());
        FEntries.push_back(Entry{std::string(name), std::string(value)});
    }
}

}  // namespace settings
