// SPDX-License-Identifier: MIT
#include "platform/LocalTime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using platform::TLocalDateTime;

// Checks how platform::DateTimeToStr, FormatYyyymmdd and LocalNow render or supply local times.
// Shared moments are paired with expected stamps, a scoped LC_TIME change picks the locale, and
// one helper compares the two, so each locale meets the same five moments. The regional test needs
// locales compiled into a temporary directory before the suite starts; where that fails it is
// skipped.
struct StampCase {
    TLocalDateTime moment;
    const char* stamp;
};

const TLocalDateTime kLastSecond{2024, 1, 31, 23, 59, 59};
// Midnight is the one time expected without a time part: 2024-01-31 alone, while a second later
// gives 2024-01-31 00:00:01.
const TLocalDateTime kMidnight{2024, 1, 31, 0, 0, 0};
const TLocalDateTime kFirstSecond{2024, 1, 31, 0, 0, 1};
const TLocalDateTime kNoon{2024, 2, 29, 12, 0, 0};
const TLocalDateTime kMorning{2024, 2, 29, 9, 5, 7};

// Sets LC_TIME for one test and puts the previous locale back.
class TimeLocale {
public:
    explicit TimeLocale(const std::string& name) {
        // A null name only queries. The result is copied at once, because a later setlocale call
        // may overwrite the storage it points to.
        FPrevious = std::setlocale(LC_TIME, nullptr);
        // For an unavailable locale setlocale returns null and leaves LC_TIME as it was.
        FActive = std::setlocale(LC_TIME, name.c_str()) != nullptr;
    }
    ~TimeLocale() { std::setlocale(LC_TIME, FPrevious.c_str()); }
    bool Active() const { return FActive; }

private:
    std::string FPrevious;
    bool FActive = false;
};

void ExpectStamps(const StampCase* begin, const StampCase* end) {
    for (const StampCase* c = begin; c != end; ++c) {
        EXPECT_EQ(platform::DateTimeToStr(c->moment), c->stamp) << "expected " << c->stamp;
    }
}

TEST(LocalTime, CLocaleUsesIsoDateAnd24HourTime) {
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        TimeLocale locale(name);
        // Not every system has all three names, so a missing one is passed over.
        if (!locale.Active()) continue;
        SCOPED_TRACE(name);
        const StampCase cases[] = {
            {kLastSecond, "2024-01-31 23:59:59"}, {kMidnight, "2024-01-31"},
            {kFirstSecond, "2024-01-31 00:00:01"}, {kNoon, "2024-02-29 12:00:00"},
            {kMorning, "2024-02-29 09:05:07"},     {{1999, 12, 31, 0, 0, 0}, "1999-12-31"},
        };
        ExpectStamps(std::begin(cases), std::end(cases));
    }
}

// Regional forms: the locales are compiled from the system's locale sources
// into a directory of the test's own (LOCPATH), so nothing needs installing
// beyond Debian's locales package.
class RegionalLocales : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists("/usr/share/i18n/locales/en_US")) return;
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array.
        char pattern[] = "/tmp/korvane-locales-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        Dir = pattern;
        for (const char* name : {"en_US", "de_DE", "en_GB"}) {
            const std::string command = "localedef -i " + std::string(name) + " -f ISO-8859-1 " +
                                        Dir + "/" + name + ".ISO-8859-1 >/dev/null 2>&1";
            // Ready stays false, but Dir is already set, so the teardown still removes what was
            // compiled so far.
            if (std::system(command.c_str()) != 0) return;
        }
        // Set only after all three locales compiled; setlocale then finds them by their directory
        // names, such as de_DE.ISO-8859-1.
        setenv("LOCPATH", Dir.c_str(), 1);
        Ready = true;
    }
    static void TearDownTestSuite() {
        unsetenv("LOCPATH");
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }
    void SetUp() override {
        if (!Ready) GTEST_SKIP() << "cannot compile locales (localedef, Debian package locales)";
    }
    static inline std::string Dir;
    static inline bool Ready = false;
};

TEST_F(RegionalLocales, UseTheLocalesShortDateAndTime) {
    struct LocaleCases {
        const char* name;
        StampCase cases[5];
    };
    const LocaleCases table[] = {
        {"en_US.ISO-8859-1",
         {{kLastSecond, "01/31/2024 11:59:59 PM"},
          {kMidnight, "01/31/2024"},
          {kFirstSecond, "01/31/2024 12:00:01 AM"},
          {kNoon, "02/29/2024 12:00:00 PM"},
          {kMorning, "02/29/2024 09:05:07 AM"}}},
        {"de_DE.ISO-8859-1",
         {{kLastSecond, "31.01.2024 23:59:59"},
          {kMidnight, "31.01.2024"},
          {kFirstSecond, "31.01.2024 00:00:01"},
          {kNoon, "29.02.2024 12:00:00"},
          {kMorning, "29.02.2024 09:05:07"}}},
        // 24-hour clock although the locale has am/pm words.
        {"en_GB.ISO-8859-1",
         {{kLastSecond, "31/01/24 23:59:59"},
          {kMidnight, "31/01/24"},
          {kFirstSecond, "31/01/24 00:00:01"},
          {kNoon, "29/02/24 12:00:00"},
          {kMorning, "29/02/24 09:05:07"}}},
    };
    for (const auto& locale : table) {
        SCOPED_TRACE(locale.name);
        TimeLocale active(locale.name);
        // These locales were just compiled, so here a missing one is a failure, not a reason to
        // skip.
        ASSERT_TRUE(active.Active());
        ExpectStamps(std::begin(locale.cases), std::end(locale.cases));
    }
}

TEST(LocalTime, FileDateIsEightDigits) {
    EXPECT_EQ(platform::FormatYyyymmdd({2024, 1, 31, 23, 59, 59}), "20240131");
    EXPECT_EQ(platform::FormatYyyymmdd({999, 2, 3, 0, 0, 0}), "09990203");
    EXPECT_EQ(platform::FormatYyyymmdd({0, 1, 1, 0, 0, 0}), "00000101");
    // The year is cut to its last four digits, 12345 to 2345, as shorter years are padded: 999 to
    // 0999.
    EXPECT_EQ(platform::FormatYyyymmdd({12345, 12, 9, 0, 0, 0}), "23451209");  // four digits kept
}

TEST(LocalTime, TestClockReplacesTheSystemClockUntilReset) {
    platform::SetLocalClockForTesting([] { return kNoon; });
    EXPECT_EQ(platform::LocalNow(), kNoon);
    // An empty function brings the system clock back; without this, later tests in the process
    // would still read noon.
    platform::SetLocalClockForTesting({});
    EXPECT_NE(platform::LocalNow(), kNoon);
}

}  // namespace
