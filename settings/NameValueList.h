// SPDX-License-Identifier: MIT
#pragma once
// An ordered list of name=value texts, as the settings produce them: names
// are unique without regard to case (ASCII letters), values non-empty.
#include "platform/SameText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

    // Room for up to count entries, for a list whose length is known before
    // it is built: it does not grow, nor keep room to grow, on the way.
    void Reserve(std::size_t count);

private:
    // Every entry's place, by its name without regard to case: a list of
    // any size is built and searched in time linear in its size. Only the
    // places are kept (open addressing, the entries' own names compared),
    // not a second copy of each name: 4 bytes a slot, at least two slots
    // an entry, where a map of names took some 64 bytes an entry.
    static std::size_t FoldedHash(std::string_view name);
    void Reindex(std::size_t slots);
    void Index(std::size_t entry);

    std::vector<Entry> FEntries;
    std::vector<std::uint32_t> FSlots;  // an entry's place + 1; 0: empty
};

}  // namespace settings
