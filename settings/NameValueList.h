// SPDX-License-Identifier: MIT
#pragma once
// An ordered list of name=value texts, as the settings produce them: names
// are unique without regard to case (ASCII letters), values non-empty.
#include "platform/SameText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace settings {

class TNameValueList {
public:
    struct Entry {
        std::string name;
        std::string value;
    };

    std::size_t Count() const { return FEntries.size(); }
    const Entry& operator[](std::size_t index) const { return FEntries[index]; }
    auto begin() const { return FEntries.begin(); }
    auto end() const { return FEntries.end(); }

    // Index of the first entry whose name equals name without regard to case.
    std::optional<std::size_t> IndexOfName(std::string_view name) const;
    // The value of the first entry with that name, or the empty text.
    std::string Value(std::string_view name) const;
    // Empty value: removes the entry of that name. Otherwise replaces the
    // entry of that name in place, or appends name=value.
    void SetValue(std::string_view name, std::string_view value);

private:
    // The upper-cased name of every entry, with its place: a list of any
    // size is built and searched in time linear in its size.
    static std::string Folded(std::string_view name);
    void Reindex();

    std::vector<Entry> FEntries;
    std::unordered_map<std::string, std::size_t> FIndex;
};

}  // namespace settings
