/*
 * Keeps names and values in the order they were first set; the look-up and the setter share one
 * linear scan that ignores case, so a name set here has one entry.
 */
#include "service/NameValueList.h"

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
        // An empty value deletes the entry.
        if (index) FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(*index));
        return;
    }
    if (index) {
        FEntries[*index] = Entry{std::string(name), std::string(value)};
    } else {
        FEntries.push_back(Entry{std::string(name), std::string(value)});
    }
}
