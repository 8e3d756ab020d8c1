// SPDX-License-Identifier: MIT
#include "platform/SameText.h"

namespace {
// Bytes outside a to z pass unchanged whatever the locale, so letters beyond ASCII match only when
// their bytes are equal.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}
