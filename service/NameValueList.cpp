#include "service/NameValueList.h"

namespace {
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

std::optional<std::size_t> TNameValueList::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        if (SameText(FEntries[i].name, name)) return i;
    }
    return std::nullopt;
}

std::string TNameValueList::Value(std::string_view name) const {
    auto index = IndexOfName(name);
    return index ? FEntries[*index].value : std::string();
}

void TNameValueList::SetValue(std::string_view name, std::string_view value) {
    auto index = IndexOfName(name);
    if (value.empty()) {
        if (index) FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(*index));
        return;
    }
    if (index) {
        FEntries[*index] = Entry{std::string(name), std::string(value)};
    } else {
        FEntries.push_back(Entry{std::string(name), std::string(value)});
    }
}
