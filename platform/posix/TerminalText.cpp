// SPDX-License-Identifier: MIT
// POSIX backend: the terminal form of a network message.
#include "platform/posix/TerminalText.h"

#include "platform/AnsiText.h"

namespace platform::posix {
namespace {

// Builds the terminal form of a message: sender and text each pass through Visible, which rewrites
// control characters while they are still UTF-16 units, and then through Utf16ToAnsi; the time is
// appended as given.
void AppendCaret(std::u16string& out, char16_t control) {
    out.push_back(u'^');
    out.push_back(static_cast<char16_t>(control ^ 0x40));  // 0x01 -> 'A', 0x7F -> '?'
}

std::u16string Visible(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Dropped only directly before LF, whose branch writes both characters; a lone CR goes on
        // to become ^M.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
        if (c == u'\n') {
            out += u"\r\n";
        } else if (c == u'\t') {
            out.push_back(c);
        } else if (c < 0x20 || c == 0x7F) {
            AppendCaret(out, c);
        } else if (c >= 0x80 && c < 0xA0) {
            // C1 controls map onto the C0 range first: 0x9B gives 0x1B, shown as M-^[.
            out += u"M-";
            AppendCaret(out, static_cast<char16_t>(c - 0x80));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string TerminalText(std::u16string_view sender, std::string_view time, std::u16string_view text) {
    std::string out = "\r\nMessage from ";
    out += Utf16ToAnsi(Visible(sender));
    out += " at ";
    out += time;
    out += " ...\r\n";
    out += Utf16ToAnsi(Visible(text));
    out += "\r\n";
    return out;
}

}  // namespace platform::posix
