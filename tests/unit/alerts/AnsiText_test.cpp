// SPDX-License-Identifier: MIT
// The Linux reading of the ANSI code page: the process locale's character
// set, and Latin-1 under the C locale.
#include "platform/AnsiText.h"
#include "platform/posix/TerminalText.h"
#include "alerts/AlertMessage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Checks conversion between ANSI bytes and UTF-16 under two locales, and what builds on it:
// cutting a message block and showing text on a terminal. LocaleScope sets the character type
// locale for one test and puts the previous one back when it ends. The locale belongs to the whole
// process, so without that restoring one test would change the results of the next.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) {
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        // Copied at once, since the next setlocale call may overwrite the string behind the
        // pointer.
        FPrevious = current != nullptr ? current : "C";
        // A failed setlocale leaves the locale as it was, so tests ask Active and skip when the
        // name is not installed.
        FActive = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, FPrevious.c_str()); }
    bool Active() const { return FActive; }

private:
    std::string FPrevious;
    bool FActive = false;
};

TEST(AnsiText, TheCLocalePassesEveryByteAsLatin1) {
    const LocaleScope scope("C");
    std::string bytes;
    std::u16string units;
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
        units.push_back(static_cast<char16_t>(b));
    }
    EXPECT_EQ(platform::AnsiToUtf16(bytes), units);
    EXPECT_EQ(platform::Utf16ToAnsi(units), bytes);
    // U+20AC lies above 0xFF and has no Latin-1 byte, so it becomes a question mark.
    EXPECT_EQ(platform::Utf16ToAnsi(u"5\u20AC"), "5?");
}

TEST(AnsiText, AUtf8LocaleDecodesItsCharacters) {
    const LocaleScope scope("C.UTF-8");
    if (!scope.Active()) GTEST_SKIP() << "no C.UTF-8 locale";
    // A bad byte becomes one U+FFFD and decoding goes on after it, as the b after 0xFF shows. A
    // sequence cut short at the end gives U+FFFD too, and a zero byte does not end the text.
    const struct {
        std::string ansi;
        std::u16string utf16;
    } cases[] = {
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFF" "b", u"a\uFFFD" "b"},
        {"\xC3", u"\uFFFD"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::AnsiToUtf16(c.ansi), c.utf16) << c.ansi;
    }
    EXPECT_EQ(platform::Utf16ToAnsi(u"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // A high surrogate with no partner cannot be encoded; it comes out as the three UTF-8 bytes of
    // U+FFFD.
    EXPECT_EQ(platform::Utf16ToAnsi(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
}

TEST(AnsiText, ABlockNeverEndsWithHalfASurrogatePair) {
    const LocaleScope scope("C.UTF-8");
    if (!scope.Active()) GTEST_SKIP() << "no C.UTF-8 locale";
    const std::string smiley = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // 62 + 2 units is one more than the 63 that fit, so the whole pair is dropped and 62 remain.
    // With 61 before it the pair fits exactly.
    EXPECT_EQ(std::u16string(alerts::TMessageBlock(std::string(62, 'x') + smiley).Chars()), std::u16string(62, u'x'));
    EXPECT_EQ(std::u16string(alerts::TMessageBlock(std::string(61, 'x') + smiley).Chars()),
              std::u16string(61, u'x') + u"\U0001F600");
}

TEST(TerminalText, ShowsControlCharactersAsCaretLetters) {
    const LocaleScope scope("C");
    // The caret letter is the code with bit 0x40 flipped: 0x01 gives A, 0x1b gives [, 0x7f gives
    // ?. 0x9b is 0x1b plus 0x80, hence the M- prefix. A lone \n gains a \r, a lone \r shows as ^M,
    // and tabs pass.
    const struct {
        std::u16string text;
        std::string shown;
    } cases[] = {
        {u"Ping Error gw(10.0.0.1)", "Ping Error gw(10.0.0.1)"},
        {u"a\x01" "b\x7f" "c", "a^Ab^?c"},
        {u"\x1b[2J\x07", "^[[2J^G"},
        {u"one\ntwo\r\nthree\rfour", "one\r\ntwo\r\nthree^Mfour"},
        {u"tab\there", "tab\there"},
        {u"\x9b" "1m\u00e9", "M-^[1m\xe9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::posix::TerminalText(u"Korvane@box", "14:05", c.text),
                  "\r\nMessage from Korvane@box at 14:05 ...\r\n" + c.shown + "\r\n");
    }
    EXPECT_EQ(platform::posix::TerminalText(u"x\x1by", "00:00", u""), "\r\nMessage from x^[y at 00:00 ...\r\n\r\n");
}

}  // namespace
