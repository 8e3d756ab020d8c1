// SPDX-License-Identifier: MIT
#include "settings/NameValueList.h"

namespace settings {

// Folds case just as SameText does, because both must agree on which names are equal: "Abc" and
// "ABC" have to start at the same slot, or a search would miss an entry that exists.
std::size_t TNameValueList::FoldedHash(std::string_view name) {
    // FNV-1a over the name with the letters a to z upper-cased, as SameText
    // takes them.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

void TNameValueList::Reserve(std::size_t count) {
    FEntries.reserve(count);
    // Reserve(100) asks for 200 slots and gets 256, so appending up to 100 entries never rebuilds
    // the table.
    if (FSlots.size() < 2 * count) Reindex(2 * count);
}

void TNameValueList::Reindex(std::size_t slots) {
    // The size stays a power of two, since the searches wrap round with size - 1 as a bit mask.
    std::size_t size = 16;
    while (size < slots) size *= 2;
    FSlots.assign(size, 0);
    for (std::size_t i = 0; i < FEntries.size(); ++i) Index(i);
}

// Expects a name not yet in the table, as it compares none. A free slot must exist or the loop
// would not end; the callers' half-empty table ensures that.
void TNameValueList::Index(std::size_t entry) {
    const std::size_t mask = FSlots.size() - 1;
    std::size_t slot = FoldedHash(FEntries[entry].name) & mask;
    while (FSlots[slot] != 0) slot = (slot + 1) & mask;
    FSlots[slot] = static_cast<std::uint32_t>(entry + 1);
}

std::optional<std::size_t> TNameValueList::IndexOfName(std::string_view name) const {
    // With no slots the mask would wrap to the largest size_t and the first probe would read
    // outside the vector.
    if (FSlots.empty()) return std::nullopt;
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t slot = FoldedHash(name) & mask; FSlots[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t entry = FSlots[slot] - 1;
        if (SameText(FEntries[entry].name, name)) return entry;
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
        if (!index) return;
        // Rare (a removal): the places after it move down by one.
        FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(*index));
        // Rebuilt whole at the same size: the later places have changed, and merely emptying one
        // slot would cut off names that had been pushed past it.
        Reindex(FSlots.size());
        return;
    }
    if (index) {
        // The name is replaced too, so the entry takes the latest spelling while keeping its
        // place.
        FEntries[*index] = Entry{std::string(name), std::string(value)};
    } else {
        FEntries.push_back(Entry{std::string(name), std::string(value)});
        // At most half the slots taken, so that a search ends soon.
        if (2 * FEntries.size() > FSlots.size()) {
            // The ninth entry makes 18 > 16 and gives 32 slots. The rebuild already places the new
            // entry, so Index must not run for it as well.
            Reindex(2 * FEntries.size());
        } else {
            Index(FEntries.size() - 1);
        }
    }
}

}  // namespace settings
