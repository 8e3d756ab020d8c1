// SPDX-License-Identifier: MIT
#include "platform/LocalTime.h"
#include "activitylog/ActivityLog.h"
#include "activitylog/LogRetention.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;
using platform::TLocalDateTime;

namespace {

// Checks which day logs count as expired, first by name and date alone, then through a real log
// object working on files in a temporary directory. The fixture gives each test a fresh directory,
// a clock that reads Now, and a log set to keep 30 days. Tests fill the directory, open the log,
// let it remove or write, and compare the names left and the text logged. Time moves only when a
// test assigns Now.
TEST(LogRetentionNames, OnlyRealDatesInTheServicesOwnPatternCount) {
    struct Case {
        const char* name;
        bool expired;  // on 2024-03-31 with 30 days kept
    };
    const Case cases[] = {
        {"Korvane20240301.LOG", false},  // 30 days old: kept
        {"Korvane20240229.LOG", true},   // 31 days, a leap day
        {"Korvane20230101.LOG", true},
        {"Korvane20240331.LOG", false},
        {"Korvane20250101.LOG", false},  // after today: the clock went back
        {"Korvane20230229.LOG", false},  // no such date
        {"Korvane20231301.LOG", false},
        {"Korvane20230100.LOG", false},
        {"Korvane00000101.LOG", false},
        {"korvane20230101.LOG", false},
        {"Korvane20230101.log", false},
        {"Korvane2023011.LOG", false},
        {"Korvane202301011.LOG", false},
        {"Korvane2023-101.LOG", false},
        {"Korvane20230101.LOG.gz", false},
        {"XKorvane20230101.LOG", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(activitylog::IsExpiredLog(c.name, {2024, 3, 31, 12, 0, 0}, 30), c.expired) << c.name;
    }
    // Day 0 is 1970-01-01. The second check crosses a leap day: 28 February to 1 March 2000 is 2
    // days, where a common year would give 1.
    EXPECT_EQ(activitylog::DayNumber(1970, 1, 1), 0);
    EXPECT_EQ(activitylog::DayNumber(2000, 3, 1) - activitylog::DayNumber(2000, 2, 28), 2);
}

class LogRetention : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_TIME, "C");
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/korvane-keep-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Base = pattern;
        // The logs sit one level below Base, so a test can put link targets beside the log
        // directory and TearDown still removes them.
        Dir = Base / "logs";
        fs::create_directory(Dir);
        // The lambda reads Now afresh at each call, so assigning Now is enough to change the day
        // for a log that is already open.
        platform::SetLocalClockForTesting([this] { return Now; });
        Log = std::make_unique<activitylog::TActivityLog>();
        Log->Configure(false, Dir.string() + "/", 30);
    }
    void TearDown() override {
        // The log goes first, while its clock and directory still exist. The clock must be reset
        // before the fixture dies because its lambda holds this.
        Log.reset();
        platform::SetLocalClockForTesting({});
        fs::remove_all(Base);
    }

    static void Touch(const fs::path& path) { std::ofstream(path) << "old line\r\n"; }
    // A set, because directory_iterator gives entries in no particular order. Links appear under
    // their own names, not their targets'.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir)) names.insert(entry.path().filename().string());
        return names;
    }
    // Binary mode keeps the \r\n endings for comparison. A day without a file reads as an empty
    // string.
    std::string DayLog(const char* date) const {
        std::ifstream in(Dir / ("Korvane" + std::string(date) + ".LOG"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path Base;
    fs::path Dir;
    TLocalDateTime Now{2024, 3, 31, 10, 0, 0};
    std::unique_ptr<activitylog::TActivityLog> Log;
};

// Old logs of the service go; what is not its own stays: another user's
// file, a link (and what it points to), a second link to a file, a
// directory, names outside the pattern.
TEST_F(LogRetention, RemovesOnlyItsOwnOldDayLogs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    Touch(Dir / "Korvane20240101.LOG");
    Touch(Dir / "Korvane20240229.LOG");
    Touch(Dir / "Korvane20240301.LOG");
    Touch(Dir / "Korvane20240102.LOG");
    // Expired by its date, so its owner is the only thing that can keep it. Changing the owner is
    // the step that needs root.
    ASSERT_EQ(::chown((Dir / "Korvane20240102.LOG").c_str(), 65534, 65534), 0);  // a foreign file
    Touch(Base / "precious");
    fs::create_symlink(Base / "precious", Dir / "Korvane20240103.LOG");
    Touch(Base / "shared");
    fs::create_hard_link(Base / "shared", Dir / "Korvane20240104.LOG");
    fs::create_directory(Dir / "Korvane20240105.LOG");
    Touch(Dir / "Korvane20240106.LOG.gz");
    Touch(Dir / "notes.txt");

    Log->Open();
    Log->RemoveExpired(Now);
    Log->Close();

    // Korvane20240331.LOG was not made by Touch: it is the log's own file for the current day. Of
    // the files made above, only 20240101 and 20240229 are gone.
    EXPECT_EQ(Names(), (std::set<std::string>{"Korvane20240301.LOG", "Korvane20240331.LOG", "Korvane20240102.LOG",
                                              "Korvane20240103.LOG", "Korvane20240104.LOG", "Korvane20240105.LOG",
                                              "Korvane20240106.LOG.gz", "notes.txt"}));
    EXPECT_TRUE(fs::exists(Base / "precious"));
    EXPECT_TRUE(fs::exists(Base / "shared"));
    // The removals are logged in the current day's file, and the exact text also fixes their
    // order, older date first.
    EXPECT_EQ(DayLog("20240331"),
              "2024-03-31 10:00:00 Old log removed: Korvane20240101.LOG\r\n"
              "2024-03-31 10:00:00 Old log removed: Korvane20240229.LOG\r\n");
}

// At the change of day the newly expired log goes; without the setting
// nothing does.
TEST_F(LogRetention, RunsAtTheChangeOfDayAndNotWithoutTheSetting) {
    // 30 days old on 31 March, so the first pass keeps it; on 1 April it is 31 days old and over
    // the limit.
    Touch(Dir / "Korvane20240301.LOG");
    Log->Open();
    Log->RemoveExpired(Now);
    EXPECT_TRUE(fs::exists(Dir / "Korvane20240301.LOG"));
    Now = {2024, 4, 1, 0, 0, 5};
    // No RemoveExpired call here: the write itself meets the new date and triggers the removal.
    // Its own line comes before the removal line, both in the new day's file.
    Log->Write("a");
    EXPECT_FALSE(fs::exists(Dir / "Korvane20240301.LOG"));
    EXPECT_EQ(DayLog("20240401"), "2024-04-01 00:00:05 a\r\n2024-04-01 00:00:05 Old log removed: Korvane20240301.LOG\r\n");

    Touch(Dir / "Korvane20230101.LOG");
    // Zero days kept turns removal off, so even a log from 2023 outlives the next change of day.
    Log->Configure(false, Dir.string() + "/", 0);
    Now = {2024, 4, 2, 0, 0, 5};
    Log->Write("b");
    Log->Close();
    EXPECT_TRUE(fs::exists(Dir / "Korvane20230101.LOG"));
}

}  // namespace
