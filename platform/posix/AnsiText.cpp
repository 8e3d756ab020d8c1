// SPDX-License-Identifier: MIT
// POSIX backend: the ANSI code page is the character set of the process
// locale (LC_CTYPE), as the C library decodes it. The C/POSIX locale only
// knows ASCII; there every byte stands for the Latin-1 character of the same
// value, so texts pass through unaltered whatever bytes they hold.
#include "platform/AnsiText.h"

#include <langinfo.h>

#include <climits>
#include <cstring>
#include <cwchar>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool LocaleIsAscii() {
    const char* codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
           std::strcmp(codeset, "US-ASCII") == 0;
}

void AppendCodePoint(std::u16string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// The code point starting at text[i]; i moves past it. A surrogate without
// its partner decodes as U+FFFD.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
    const char16_t unit = text[i++];
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    if (unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        const char16_t low = text[i++];
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    if (LocaleIsAscii()) {
        for (const char c : text) out.push_back(static_cast<unsigned char>(c));
        return out;
    }
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t wide = 0;
        const std::size_t n = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            // One replacement per undecodable byte, then decoding starts afresh.
            AppendCodePoint(out, kReplacement);
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        AppendCodePoint(out, static_cast<char32_t>(wide));
        i += n == 0 ? 1 : n;  // 0: an embedded NUL byte
    }
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    const bool ascii = LocaleIsAscii();
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = NextCodePoint(text, i);
        if (ascii) {
            out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
            continue;
        }
        char bytes[MB_LEN_MAX];
        const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (n == static_cast<std::size_t>(-1)) {
            out.push_back('?');
            state = std::mbstate_t{};
        } else {
            out.append(bytes, n);
        }
    }
    return out;
}

}  // namespace platform
