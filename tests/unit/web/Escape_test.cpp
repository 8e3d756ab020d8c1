// SPDX-License-Identifier: MIT
// The pages' escaping: HTML, JSON strings, URLs and UTC times.
#include "web/Escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Each context's escaping, as a table.
TEST(Escape, EachContextGetsItsOwnEscaping) {
    struct Case {
        std::string Text, Html, Json, Url;
    };
    // A tab shows how the contexts differ: HTML replaces it with U+FFFD, JSON writes \t and a URL
    // %09. The two UTF-8 bytes of é pass through unchanged except in the URL.
    const Case cases[] = {
        {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;", "\"\\u003cscript\\u003ex\\u003c/script\\u003e\"",
         "%3Cscript%3Ex%3C%2Fscript%3E"},
        {"a\"b'c&d", "a&quot;b&#39;c&amp;d", "\"a\\\"b'c\\u0026d\"", "a%22b%27c%26d"},
        {"tab\there\\", "tab&#xFFFD;here\\", "\"tab\\there\\\\\"", "tab%09here%5C"},
        {"h\xC3\xA9te", "h\xC3\xA9te", "\"h\xC3\xA9te\"", "h%C3%A9te"},
    };
    for (const Case& c : cases) {
        // Fresh strings for each row, because both functions append to what is already there.
        std::string html, json;
        web::AppendHtml(html, c.Text);
        web::AppendJsonString(json, c.Text);
        EXPECT_EQ(html, c.Html) << c.Text;
        EXPECT_EQ(json, c.Json) << c.Text;
        EXPECT_EQ(web::PercentEncode(c.Text), c.Url) << c.Text;
    }
}

TEST(Escape, TimesAreWrittenInUtcWhateverTheSystem) {
    // Zero and negative times give no text. The .9 is cut, not rounded up to :21, and 4102444799
    // lies beyond the signed 32-bit limit of 2147483647.
    const std::pair<double, std::string> cases[] = {
        {0, ""},
        {-5, ""},
        {1, "1970-01-01 00:00:01 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},
        {1700000000.9, "2023-11-14 22:13:20 UTC"},
        {4102444799, "2099-12-31 23:59:59 UTC"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(web::UtcText(time), text) << time;
}

}  // namespace
