// SPDX-License-Identifier: MIT
#include "activitylog/ActivityLog.h"
#include "platform/ConsoleMode.h"
#include "platform/Exception.h"
#include "platform/LocalTime.h"
#include "service/Unit1.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::TLocalDateTime;
using service::TKorvane;

namespace {

// Exercises the activity log against real files: names and stamps, the change of day, appending,
// locking, console output and refused writes. The fixture gives each test a fresh directory and an
// unopened log, and replaces the process-wide local clock with one that returns Now, so a test
// moves time by assigning to it. Tests of the banner go through a service object, which has its
// own log in the same directory. Results are checked by reading the day files back byte for byte.
// The last test only computes a path and needs no fixture.
const char kStart[] = "---------- Pinging Start.";
const char kTerminated[] = "========== Service-Execute Terminated.";

// Binary mode keeps carriage returns and end-of-file marks as they are. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are there before a log opens the file.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A log in a directory of its own with a clock the test sets; stamps in the
// C locale's forms. The banner is the service object's: its tests make one.
class ActivityLog : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_TIME, "C");
        char pattern[] = "/tmp/korvane-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        // The clock holds a pointer to this fixture, so TearDown has to take it out before the
        // fixture is destroyed.
        platform::SetLocalClockForTesting([this] { return Now; });
        Log = MakeLog();
    }
    void TearDown() override {
        // The log goes first, while its clock and directory still exist. Clock and console mode
        // belong to the process and would otherwise carry over into the next test.
        Log.reset();
        platform::SetLocalClockForTesting({});
        platform::SetConsoleMode(false);
        fs::remove_all(Dir);
    }

    // The log is configured but not opened, so that a test can still change the clock or the
    // directory first. The last argument is the number KeepDays() returns.
    std::unique_ptr<activitylog::TActivityLog> MakeLog() const {
        auto log = std::make_unique<activitylog::TActivityLog>();
        log->Configure(false, Dir.string() + "/", 0);
        return log;
    }

    std::unique_ptr<TKorvane> MakeService() const {
        auto service = std::make_unique<TKorvane>(nullptr);
        service->ActivityLog().Configure(false, Dir.string() + "/", 0);
        return service;
    }

    std::string DayLog(const char* date) const { return ReadFile(Dir / ("Korvane" + std::string(date) + ".LOG")); }
    // Counts directory entries of any kind, subdirectories included.
    std::size_t FileCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()));
    }

    fs::path Dir;
    TLocalDateTime Now{2024, 1, 31, 10, 20, 30};
    std::unique_ptr<activitylog::TActivityLog> Log;
};

TEST_F(ActivityLog, FileNameAndStampFollowTheClock) {
    struct Case {
        TLocalDateTime moment;
        const char* fileName;
        const char* line;
    };
    // The cases run in order on one open log, so each new date makes it switch files, the last one
    // backwards to 1999. At exactly midnight the stamp has no time part, only the date.
    const Case cases[] = {
        {{2024, 1, 31, 10, 20, 30}, "Korvane20240131.LOG", "2024-01-31 10:20:30 a\r\n"},
        {{2024, 1, 31, 23, 59, 59}, "Korvane20240131.LOG", "2024-01-31 23:59:59 a\r\n"},
        {{2024, 2, 1, 0, 0, 0}, "Korvane20240201.LOG", "2024-02-01 a\r\n"},
        {{2024, 2, 1, 0, 0, 1}, "Korvane20240201.LOG", "2024-02-01 00:00:01 a\r\n"},
        {{2024, 2, 29, 12, 0, 0}, "Korvane20240229.LOG", "2024-02-29 12:00:00 a\r\n"},
        {{1999, 12, 31, 9, 5, 7}, "Korvane19991231.LOG", "1999-12-31 09:05:07 a\r\n"},
    };
    Log->Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Now = c.moment;
        Log->Write("a");
        EXPECT_EQ(Log->FileName(), c.fileName);
        // "Korvane" has seven characters, so the eight from position 7 are the date, such as
        // 20240131.
        EXPECT_EQ(Log->Date(), std::string(c.fileName).substr(7, 8));
        const std::string content = ReadFile(Dir / c.fileName);
        ASSERT_GE(content.size(), std::string(c.line).size());
        // Only the end is compared, because the first two cases write to the same file.
        EXPECT_EQ(content.substr(content.size() - std::string(c.line).size()), c.line);
    }
}

TEST_F(ActivityLog, BannerIsWrittenExactly) {
    const auto service = MakeService();
    settings::TSettings settings;
    settings.Log.Dir = Dir.string() + "/";
    settings.IntervalMs = 300000;
    settings.PingRetryTimes = 3;
    settings.PingTimeout = 1000;
    settings.MessageTo.SetValue("1", "alice");
    settings.Hosts.SetValue("router", "192.168.1.1");
    settings.Hosts.SetValue("Loopback", "127.0.0.1");
    // The expected banner with three placeholders: % for the LogDetail word, %m for the recipient
    // lines and %h for the host lines. The counts after MessageTo and Ping Hosts appear in both
    // cases; the lines themselves only with LogDetail on.
    const std::string common =
        "2024-01-31 10:20:30 Interval(msec) = 300000\r\n"
        "2024-01-31 10:20:30 LogDetail      = %\r\n"
        "2024-01-31 10:20:30 PingRetryTimes:3\r\n"
        "2024-01-31 10:20:30 PingTimeout(msec):1000\r\n"
        "2024-01-31 10:20:30 MessageTo:1\r\n"
        "%m"
        "2024-01-31 10:20:30 Ping Hosts:2\r\n"
        "%h";
    struct Case {
        bool detail;
        const char* word;
        const char* recipients;
        const char* hosts;
    };
    const Case cases[] = {
        {false, "False", "", ""},
        {true, "True", "2024-01-31 10:20:30 1 alice\r\n",
         "2024-01-31 10:20:30 router 192.168.1.1\r\n2024-01-31 10:20:30 Loopback 127.0.0.1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The log appends to an existing file, so the first case's banner would still stand before
        // the second one.
        fs::remove(Dir / "Korvane20240131.LOG");
        settings.LogDetail = c.detail;
        service->ApplySettings(settings);
        service->ActivityLog().Open();
        service->LogSettings();
        service->ActivityLog().Close();
        std::string expected = common;
        // The lone % must be replaced first: it is the first one in the text, and find would
        // otherwise have to tell it from %m and %h.
        expected.replace(expected.find('%'), 1, c.word);
        expected.replace(expected.find("%m"), 2, c.recipients);
        expected.replace(expected.find("%h"), 2, c.hosts);
        EXPECT_EQ(DayLog("20240131"), expected);
    }
}

// The banner is stamped with the new date but stays in the file that Open chose a second earlier.
// Only the WriteLog after it moves to the new day's file.
TEST_F(ActivityLog, StartAtLastSecondOfTheDayKeepsBannerInTheOldFile) {
    const auto service = MakeService();
    Now = {2024, 1, 31, 23, 59, 59};
    service->ActivityLog().Open();
    Now = {2024, 2, 1, 0, 0, 0};
    service->LogSettings();
    Now = {2024, 2, 1, 0, 0, 1};
    service->WriteLog(kStart);

    const std::string old = DayLog("20240131");
    // rfind with position 0 tests whether the text starts with this line. Its stamp has no time
    // because the clock stands at midnight.
    EXPECT_EQ(old.rfind("2024-02-01 Interval(msec) = 1000\r\n", 0), 0u) << old;
    EXPECT_EQ(old.find("2024-01-31"), std::string::npos);
    EXPECT_EQ(old.find(kStart), std::string::npos);
    EXPECT_EQ(DayLog("20240201"), "2024-02-01 00:00:01 " + std::string(kStart) + "\r\n");
    EXPECT_EQ(service->ActivityLog().FileName(), "Korvane20240201.LOG");
}

// The file follows the date in either direction, and returning to a day adds to its file instead
// of starting it over.
TEST_F(ActivityLog, ADateThatGoesBackSwitchesAndAppends) {
    Log->Open();
    Log->Write("one");
    Now = {2024, 2, 1, 8, 0, 0};
    Log->Write("two");
    Now = {2024, 1, 31, 23, 0, 0};  // the clock is set back
    Log->Write("three");
    Now = {2024, 2, 1, 9, 0, 0};
    Log->Write("four");

    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 one\r\n2024-01-31 23:00:00 three\r\n");
    EXPECT_EQ(DayLog("20240201"), "2024-02-01 08:00:00 two\r\n2024-02-01 09:00:00 four\r\n");
}

TEST_F(ActivityLog, ADayWithoutLinesGetsNoFile) {
    Log->Open();
    Now = {2024, 2, 2, 8, 0, 0};
    Log->Write("after a quiet day");
    EXPECT_FALSE(fs::exists(Dir / "Korvane20240201.LOG"));
    // The two files are those of 31 January, which Open makes even though no line is written to
    // it, and of 2 February.
    EXPECT_EQ(FileCount(), 2u);
}

// The stamp belongs to the call, not to the line: a break inside the text passes through, and one
// line end is added after the whole.
TEST_F(ActivityLog, TextWithLineBreakContinuesWithoutStamp) {
    Log->Open();
    Log->Write("Socket Error # 10065\r\nNo route to host.");
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 Socket Error # 10065\r\nNo route to host.\r\n");
}

TEST_F(ActivityLog, BytesAreWrittenAsGiven) {
    Log->Open();
    // A byte from a code page, a control character and 0xff: none of this is valid UTF-8, and a
    // conversion on the way to the file would change it.
    const std::string text = "caf\xe9 \x01\xff";
    Log->Write(text);
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 " + text + "\r\n");
}

TEST_F(ActivityLog, EndOfFileMarkInTheLast128BytesIsCutOff) {
    const std::string pad(200, 'x');
    struct Case {
        const char* what;
        std::string before;
        std::string kept;
    };
    // In the third case the mark plus 127 letters are exactly the last 128 bytes, so the mark is
    // found and cut. One letter more puts it 129 bytes from the end, and it stays. The literals
    // are split after \x1a because a hex escape takes in following hex digits such as a or b.
    const Case cases[] = {
        {"mark near the end", pad + "\x1a" + "junk", pad},
        {"first of two marks", pad + "\x1a" + "a\x1a" + "b", pad},
        {"mark opens the last 128 bytes", pad + "\x1a" + std::string(127, 'y'), pad},
        {"mark just before the last 128 bytes", pad + "\x1a" + std::string(128, 'y'),
         pad + "\x1a" + std::string(128, 'y')},
        {"mark early in a long file", "a\x1a" + pad, "a\x1a" + pad},
        {"short file that is only a mark", "\x1a", ""},
        {"no mark", pad, pad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Dir / "Korvane20240131.LOG", c.before);
        Log->Open();
        Log->Write("next");
        // Closing lets the next case replace the file and has Open look for the mark anew.
        Log->Close();
        EXPECT_EQ(DayLog("20240131"), c.kept + "2024-01-31 10:20:30 next\r\n");
    }
}

TEST_F(ActivityLog, SecondStartContinuesTheDaysFile) {
    Log->Open();
    Log->Write(kStart);
    Log->Write(kTerminated);
    Log->Close();

    // The later second tells the line of the second start from those of the first.
    Now.Second = 40;
    auto second = MakeLog();
    second->Open();
    second->Write(kStart);
    second->Close();
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 " + std::string(kStart) +
                                   "\r\n2024-01-31 10:20:30 " + kTerminated +
                                   "\r\n2024-01-31 10:20:40 " + kStart + "\r\n");
}

TEST_F(ActivityLog, LinesAreInTheFileWhenWriteLogReturns) {
    Log->Open();
    Log->Write("first");
    // Read while the log is still open, so a line held back in a buffer until Close would be
    // missed here.
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 first\r\n");
}

TEST_F(ActivityLog, NoLogTouchesNoFile) {
    const auto service = MakeService();
    service->ActivityLog().Configure(false, (Dir / "missing").string() + "/", 0);  // would fail to open
    // The second Configure replaces the first before anything is opened, so the missing directory
    // is never tried.
    service->ActivityLog().Configure(true, "", 0);
    service->ActivityLog().Open();
    service->LogSettings();
    service->WriteLog(kStart);
    service->ActivityLog().Close();
    EXPECT_EQ(FileCount(), 0u);
}

TEST_F(ActivityLog, ConsoleModeShowsEveryLineOnStdout) {
    struct Case {
        bool noLog;
        bool console;
    };
    // A service no settings were applied to shows the settings' defaults.
    const std::string expected =
        "2024-01-31 10:20:30 Interval(msec) = 1000\n"
        "2024-01-31 10:20:30 LogDetail      = False\n"
        "2024-01-31 10:20:30 PingRetryTimes:1\n"
        "2024-01-31 10:20:30 PingTimeout(msec):1000\n"
        "2024-01-31 10:20:30 MessageTo:0\n"
        "2024-01-31 10:20:30 Ping Hosts:0\n"
        "2024-01-31 10:20:30 " + std::string(kStart) + "\n";
    // With NOLOG and the console on, the lines still reach stdout. With the console off, nothing
    // does, though the file is written. Lines on stdout end in \n alone, those in the file in
    // \r\n.
    for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "NOLOG " << c.noLog << " console " << c.console);
        auto service = MakeService();
        service->ActivityLog().Configure(c.noLog, Dir.string() + "/", 0);
        platform::SetConsoleMode(c.console);
        testing::internal::CaptureStdout();
        service->ActivityLog().Open();
        service->LogSettings();
        service->WriteLog(kStart);
        service->ActivityLog().Close();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console ? expected : "");
        // Gives the next case an empty directory; under NOLOG there is no file, and remove just
        // returns false.
        fs::remove(Dir / "Korvane20240131.LOG");
    }
}

TEST_F(ActivityLog, MissingLogDirectoryFailsTheOpen) {
    Log->Configure(false, (Dir / "missing").string() + "/", 0);
    try {
        Log->Open();
        FAIL() << "opened a log in a missing directory";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "File not found");
    }
    EXPECT_FALSE(Log->IsOpen());
    // The failed open must not create the missing directory either.
    EXPECT_EQ(FileCount(), 0u);
}

TEST_F(ActivityLog, SecondWriterOnTheSameDirectoryIsRefused) {
    Log->Open();
    Log->Write("first service");
    auto second = MakeLog();
    try {
        second->Open();
        FAIL() << "a second writer opened the log";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "File access denied");
    }
    // The refused open must leave the first writer's file and position alone, so its next line
    // follows directly on the one before.
    Log->Write("still first");
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 first service\r\n2024-01-31 10:20:30 still first\r\n");
    std::ifstream reader(Dir / "Korvane20240131.LOG");  // readers are welcome
    EXPECT_TRUE(reader.good());
}

TEST_F(ActivityLog, FileErrorsNameTheFailure) {
    struct Case {
        std::string dir;
        const char* message;
    };
    // Serves the third case, where the directory itself is fine but the day's name in it cannot be
    // opened as a file.
    fs::create_directory(Dir / "Korvane20240131.LOG");  // a directory where the file belongs
    const Case cases[] = {
        {(Dir / "missing").string() + "/", "File not found"},
        {"/" + std::string(300, 'd') + "/", "Invalid file name"},  // a name over 255 bytes
        {Dir.string() + "/", "File access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Log->Configure(false, c.dir, 0);
        try {
            Log->Open();
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << "opened " << c.dir;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A write that the system refuses raises at that very line.
TEST_F(ActivityLog, FullDiskRaisesAtTheLineThatDoesNotFit) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it leaves the write to fail with an error the log can turn into an exception.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    Log->Open();
    Log->Write("fits");
    rlimit small = saved;
    // The first line takes 26 bytes (20 of stamp and blank, 4 of text, 2 of line end) and fits in
    // 64. The second needs 122 more and does not. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        Log->Write(std::string(100, 'z'));
    } catch (const EInOutError& e) {
        message = e.Message();
    }
    // The limit holds for the whole process, so it is lifted before the check, whose report may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "Disk full");
}

// After a failed switch the log comes back as soon as the day's file can be
// made; until then every write raises.
TEST_F(ActivityLog, FailedSwitchIsRetriedByEveryLaterWrite) {
    Log->Open();
    Log->Write("before midnight");
    fs::create_directory(Dir / "Korvane20240201.LOG");  // blocks the new day's file
    Now = {2024, 2, 1, 0, 0, 5};
    // The text of a failed write is not kept for later: the new day's file starts with "back" once
    // the blocking directory is gone.
    EXPECT_THROW(Log->Write("lost 1"), EInOutError);
    Now.Second = 6;
    EXPECT_THROW(Log->Write("lost 2"), EInOutError);
    fs::remove(Dir / "Korvane20240201.LOG");
    Now.Second = 7;
    Log->Write("back");
    EXPECT_EQ(DayLog("20240201"), "2024-02-01 00:00:07 back\r\n");
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 before midnight\r\n");
}

// The service thread and the main loop write at once, also the first lines
// of a day (both would open its file): every line arrives whole, once, in
// each writer's order.
TEST_F(ActivityLog, TwoWritersAtTheChangeOfDayLoseNoLine) {
    // The log is not opened beforehand, so the first Write of either thread has to do it. Now
    // stays unchanged while both run, which makes reading it from two threads harmless.
    constexpr int kLines = 300;
    const auto writer = [this](char name) {
        for (int i = 0; i < kLines; ++i) Log->Write(std::string(1, name) + " " + std::to_string(i));
    };
    {
        // Both threads are joined at the closing brace, in time for the file to be read.
        std::jthread first(writer, 'a');
        std::jthread second(writer, 'b');
    }
    std::istringstream lines(DayLog("20240131"));
    int next[2] = {0, 0};
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(line.starts_with("2024-01-31 10:20:30 ")) << line;
        ASSERT_TRUE(line.ends_with("\r")) << line;
        // The stamp and its blank take 20 characters. getline removes the \n but leaves the \r, so
        // 21 are taken off the length: the line for "a 12" yields just that text.
        const std::string text = line.substr(20, line.size() - 21);
        ASSERT_GE(text.size(), 3u) << line;
        ASSERT_TRUE(text[0] == 'a' || text[0] == 'b') << line;
        int& expected = next[text[0] - 'a'];
        // Each writer's numbers must count up from 0 without a gap, so a lost, doubled or
        // reordered line fails here. The totals after the loop catch lines missing at the end.
        EXPECT_EQ(text.substr(2), std::to_string(expected)) << line;
        ++expected;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

// A reload that moves the log or switches it off lets go of the file it
// wrote (another writer may take it), and the next line goes where the log
// now is; switched back on, the log continues the day's file.
TEST_F(ActivityLog, AnotherPlaceOrNoLogLetsGoOfTheFile) {
    const fs::path other = Dir / "other";
    fs::create_directory(other);
    struct Step {
        bool noLog;
        std::string dir;
        const char* text;
    };
    const std::string here = Dir.string() + "/";
    const Step steps[] = {
        {false, other.string() + "/", "moved"},
        {true, "", "not logged"},
        {false, other.string() + "/", "on again"},
        {false, here, "back"},
    };
    Log->Open();
    Log->Write("first");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        // Taken before Configure, since the check below needs the place the log is leaving.
        // Switching to NOLOG keeps the old directory in Dir(), so for "on again" before equals the
        // step's directory and no probe is made; the log itself holds that file by then.
        const std::string before = Log->Dir();
        Log->Configure(step.noLog, step.dir, 0);
        Log->Write(step.text);
        EXPECT_EQ(Log->NoLog(), step.noLog);
        EXPECT_EQ(Log->Dir(), step.noLog ? before : step.dir);
        EXPECT_EQ(Log->IsOpen(), !step.noLog);
        // The place left behind is free for another writer.
        if (step.noLog || step.dir != before) {
            // The probe lives only in this block, so it has let go of the file before a later step
            // returns to the same place.
            activitylog::TActivityLog probe;
            probe.Configure(false, before, 0);
            EXPECT_NO_THROW(probe.Open());
        }
    }
    Log->Close();
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 first\r\n2024-01-31 10:20:30 back\r\n");
    EXPECT_EQ(ReadFile(other / "Korvane20240131.LOG"),
              "2024-01-31 10:20:30 moved\r\n2024-01-31 10:20:30 on again\r\n");
}

// The same directory again (a reload that keeps LogFilePath) keeps the file
// and the day: no reopening.
TEST_F(ActivityLog, TheSamePlaceKeepsTheOpenFile) {
    Log->Open();
    // The new KeepDays value is taken over although the file stays open.
    Log->Configure(false, Dir.string() + "/", 7);
    EXPECT_EQ(Log->FileName(), "Korvane20240131.LOG");
    EXPECT_EQ(Log->KeepDays(), 7);
    auto second = MakeLog();
    // The refusal shows that the first log still holds the file after the second Configure.
    EXPECT_THROW(second->Open(), EInOutError);
    Log->Write("kept");
    EXPECT_EQ(DayLog("20240131"), "2024-01-31 10:20:30 kept\r\n");
}

// The path the log opens, also the one a reload tries first.
TEST(ActivityLogPath, DayLogPathIsCutAt259Characters) {
    const TLocalDateTime day{2024, 1, 31, 10, 20, 30};
    EXPECT_EQ(activitylog::DayLogPath("/var/log/", day), "/var/log/Korvane20240131.LOG");
    // The directory has 257 characters and the file name 19, together 276. The cut at 259 leaves
    // only "Ko" of the name.
    const std::string longDir = "/" + std::string(255, 'd') + "/";
    EXPECT_EQ(activitylog::DayLogPath(longDir, day), (longDir + "Korvane20240131.LOG").substr(0, 259));
    EXPECT_EQ(activitylog::DayLogPath(longDir, day).size(), 259u);
}

}  // namespace
