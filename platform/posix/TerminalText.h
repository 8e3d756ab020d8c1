// SPDX-License-Identifier: MIT
#pragma once
// What a network message looks like on a terminal, the way write(1) shows
// one: a line naming the sender and the time, then the text.
#include <string>
#include <string_view>

namespace platform::posix {

// "\r\nMessage from " + sender + " at " + time + " ...\r\n", the text, "\r\n".
// The sender is shown as the text is.
// Line breaks in the text (LF or CR LF) become CR LF and tabs stay; every
// other control character is shown as ^X (DEL as ^?, the C1 controls as
// M-^X), so a message can never drive the terminal. The result is in the
// ANSI code page.
std::string TerminalText(std::u16string_view sender, std::string_view time, std::u16string_view text);

}  // namespace platform::posix
