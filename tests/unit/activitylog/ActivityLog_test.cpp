// SPDX-License-Identifier: MIT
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

namespace fs = std::filesystem;
using platform::TLocalDateTime;

namespace {

const char kStart[] = "---------- Pinging Start.";
const char kTerminated[] = "========== Service-Execute Terminated.";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A service object with its lists, a log directory of its own and a clock
// the test sets; stamps in the C locale's forms.
class ActivityLog : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_TIME, "C");
        char pattern[] = "/tmp/korvane-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        platform::SetLocalClockForTesting([this] { return Now; });
        Service = MakeService();
    }
    void TearDown() override {
        Service.reset();
        platform::SetLocalClockForTesting({});
        platform::SetConsoleMode(false);
        fs::remove_all(Dir);
    }

    std::unique_ptr<TKorvane> MakeService() {
        auto service = std::make_unique<TKorvane>(nullptr);
        service->FLogDir = Dir.string() + "/";
        service->FHosts = std::make_unique<TNameValueList>();
        service->FMessageTo = std::make_unique<TNameValueList>();
        return service;
    }

    std::string Log(const char* date) const { return ReadFile(Dir / ("Korvane" + std::string(date) + ".LOG")); }
    std::size_t FileCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()));
    }

    fs::path Dir;
    TLocalDateTime Now{2024, 1, 31, 10, 20, 30};
    std::unique_ptr<TKorvane> Service;
};

TEST_F(ActivityLog, FileNameAndStampFollowTheClock) {
    struct Case {
        TLocalDateTime moment;
        const char* fileName;
        const char* line;
    };
    const Case cases[] = {
        {{2024, 1, 31, 10, 20, 30}, "Korvane20240131.LOG", "2024-01-31 10:20:30 a\r\n"},
        {{2024, 1, 31, 23, 59, 59}, "Korvane20240131.LOG", "2024-01-31 23:59:59 a\r\n"},
        {{2024, 2, 1, 0, 0, 0}, "Korvane20240201.LOG", "2024-02-01 a\r\n"},
        {{2024, 2, 1, 0, 0, 1}, "Korvane20240201.LOG", "2024-02-01 00:00:01 a\r\n"},
        {{2024, 2, 29, 12, 0, 0}, "Korvane20240229.LOG", "2024-02-29 12:00:00 a\r\n"},
        {{1999, 12, 31, 9, 5, 7}, "Korvane19991231.LOG", "1999-12-31 09:05:07 a\r\n"},
    };
    Service->OpenLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Now = c.moment;
        Service->WriteLog("a");
        EXPECT_EQ(Service->FLogFileName, c.fileName);
        EXPECT_EQ(Service->FLogDate, std::string(c.fileName).substr(7, 8));
        const std::string content = ReadFile(Dir / c.fileName);
        ASSERT_GE(content.size(), std::string(c.line).size());
        EXPECT_EQ(content.substr(content.size() - std::string(c.line).size()), c.line);
    }
}

TEST_F(ActivityLog, BannerIsWrittenExactly) {
    Service->Timer1->SetInterval(300000);
    Service->FPingRetryTimes = 3;
    Service->FPingTimeout = 1000;
    Service->FMessageTo->SetValue("1", "alice");
    Service->FHosts->SetValue("router", "192.168.1.1");
    Service->FHosts->SetValue("Loopback", "127.0.0.1");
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
        fs::remove(Dir / "Korvane20240131.LOG");
        Service->FLogDetail = c.detail;
        Service->OpenLog();
        Service->LogSettings();
        Service->CloseLog();
        std::string expected = common;
        expected.replace(expected.find('%'), 1, c.word);
        expected.replace(expected.find("%m"), 2, c.recipients);
        expected.replace(expected.find("%h"), 2, c.hosts);
        EXPECT_EQ(Log("20240131"), expected);
    }
}

TEST_F(ActivityLog, StartAtLastSecondOfTheDayKeepsBannerInTheOldFile) {
    Now = {2024, 1, 31, 23, 59, 59};
    Service->OpenLog();
    Now = {2024, 2, 1, 0, 0, 0};
    Service->LogSettings();
    Now = {2024, 2, 1, 0, 0, 1};
    Service->WriteLog(kStart);

    const std::string old = Log("20240131");
    EXPECT_EQ(old.rfind("2024-02-01 Interval(msec) = 1000\r\n", 0), 0u) << old;
    EXPECT_EQ(old.find("2024-01-31"), std::string::npos);
    EXPECT_EQ(old.find(kStart), std::string::npos);
    EXPECT_EQ(Log("20240201"), "2024-02-01 00:00:01 " + std::string(kStart) + "\r\n");
    EXPECT_EQ(Service->FLogFileName, "Korvane20240201.LOG");
}

TEST_F(ActivityLog, ADateThatGoesBackSwitchesAndAppends) {
    Service->OpenLog();
    Service->WriteLog("one");
    Now = {2024, 2, 1, 8, 0, 0};
    Service->WriteLog("two");
    Now = {2024, 1, 31, 23, 0, 0};  // the clock is set back
    Service->WriteLog("three");
    Now = {2024, 2, 1, 9, 0, 0};
    Service->WriteLog("four");

    EXPECT_EQ(Log("20240131"), "2024-01-31 10:20:30 one\r\n2024-01-31 23:00:00 three\r\n");
    EXPECT_EQ(Log("20240201"), "2024-02-01 08:00:00 two\r\n2024-02-01 09:00:00 four\r\n");
}

TEST_F(ActivityLog, ADayWithoutLinesGetsNoFile) {
    Service->OpenLog();
    Now = {2024, 2, 2, 8, 0, 0};
    Service->WriteLog("after a quiet day");
    EXPECT_FALSE(fs::exists(Dir / "Korvane20240201.LOG"));
    EXPECT_EQ(FileCount(), 2u);
}

TEST_F(ActivityLog, TextWithLineBreakContinuesWithoutStamp) {
    Service->OpenLog();
    Service->WriteLog("Socket Error # 10065\r\nNo route to host.");
    EXPECT_EQ(Log("20240131"), "2024-01-31 10:20:30 Socket Error # 10065\r\nNo route to host.\r\n");
}

TEST_F(ActivityLog, BytesAreWrittenAsGiven) {
    Service->OpenLog();
    const std::string text = "caf\xe9 \x01\xff";
    Service->WriteLog(text);
    EXPECT_EQ(Log("20240131"), "2024-01-31 10:20:30 " + text + "\r\n");
}

TEST_F(ActivityLog, EndOfFileMarkInTheLast128BytesIsCutOff) {
    const std::string pad(200, 'x');
    struct Case {
        const char* what;
        std::string before;
        std::string kept;
    };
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
        Service->OpenLog();
        Service->WriteLog("next");
        Service->CloseLog();
        EXPECT_EQ(Log("20240131"), c.kept + "2024-01-31 10:20:30 next\r\n");
    }
}

TEST_F(ActivityLog, SecondStartContinuesTheDaysFile) {
    Service->OpenLog();
    Service->WriteLog(kStart);
    Service->WriteLog(kTerminated);
    Service->CloseLog();

    Now.Second = 40;
    auto second = MakeService();
    second->OpenLog();
    second->WriteLog(kStart);
    second->CloseLog();
    EXPECT_EQ(Log("20240131"), "2024-01-31 10:20:30 " + std::string(kStart) +
                                   "\r\n2024-01-31 10:20:30 " + kTerminated +
                                   "\r\n2024-01-31 10:20:40 " + kStart + "\r\n");
}

TEST_F(ActivityLog, LinesAreInTheFileWhenWriteLogReturns) {
    Service->OpenLog();
    Service->WriteLog("first");
    EXPECT_EQ(Log("20240131"), "2024-01-31 10:20:30 first\r\n");
}

TEST_F(ActivityLog, NoLogTouchesNoFile) {
    Service->FLogDir = (Dir / "missing").string() + "/";  // would fail to open
    Service->FNoLog = true;
    Service->OpenLog();
    Service->LogSettings();
    Service->WriteLog(kStart);
    Service->CloseLog();
    EXPECT_EQ(FileCount(), 0u);
}

TEST_F(ActivityLog, ConsoleModeShowsEveryLineOnStdout) {
    struct Case {
        bool noLog;
        bool console;
    };
    const std::string expected =
        "2024-01-31 10:20:30 Interval(msec) = 1000\n"
        "2024-01-31 10:20:30 LogDetail      = False\n"
        "2024-01-31 10:20:30 PingRetryTimes:0\n"
        "2024-01-31 10:20:30 PingTimeout(msec):0\n"
        "2024-01-31 10:20:30 MessageTo:0\n"
        "2024-01-31 10:20:30 Ping Hosts:0\n"
        "2024-01-31 10:20:30 " + std::string(kStart) + "\n";
    for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "NOLOG " << c.noLog << " console " << c.console);
        auto service = MakeService();
        service->FNoLog = c.noLog;
        platform::SetConsoleMode(c.console);
        testing::internal::CaptureStdout();
        service->OpenLog();
        service->LogSettings();
        service->WriteLog(kStart);
        service->CloseLog();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console ? expected : "");
        fs::remove(Dir / "Korvane20240131.LOG");
    }
}

TEST_F(ActivityLog, MissingLogDirectoryFailsTheOpen) {
    Service->FLogDir = (Dir / "missing").string() + "/";
    try {
        Service->OpenLog();
        FAIL() << "opened a log in a missing directory";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "File not found");
    }
    EXPECT_FALSE(Service->FLogFile.IsOpen());
    EXPECT_EQ(FileCount(), 0u);
}

TEST_F(ActivityLog, SecondWriterOnTheSameDirectoryIsRefused) {
    Service->OpenLog();
    Service->WriteLog("first service");
    auto second = MakeService();
    try {
        second->OpenLog();
        FAIL() << "a second writer opened the log";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "File access denied");
    }
    Service->WriteLog("still first");
    EXPECT_EQ(Log("20240131"), "2024-01-31 10:20:30 first service\r\n2024-01-31 10:20:30 still first\r\n");
    std::ifstream reader(Dir / "Korvane20240131.LOG");  // readers are welcome
    EXPECT_TRUE(reader.good());
}

TEST_F(ActivityLog, FileErrorsNameTheFailure) {
    struct Case {
        std::string dir;
        const char* message;
    };
    fs::create_directory(Dir / "Korvane20240131.LOG");  // a directory where the file belongs
    const Case cases[] = {
        {(Dir / "missing").string() + "/", "File not found"},
        {"/" + std::string(300, 'd') + "/", "Invalid file name"},  // a name over 255 bytes
        {Dir.string() + "/", "File access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Service->FLogDir = c.dir;
        try {
            Service->OpenLog();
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
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    Service->OpenLog();
    Service->WriteLog("fits");
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        Service->WriteLog(std::string(100, 'z'));
    } catch (const EInOutError& e) {
        message = e.Message();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "Disk full");
}

// After a failed switch the log comes back as soon as the day's file can be
// made; until then every write raises.
TEST_F(ActivityLog, FailedSwitchIsRetriedByEveryLaterWrite) {
    Service->OpenLog();
    Service->WriteLog("before midnight");
    fs::create_directory(Dir / "Korvane20240201.LOG");  // blocks the new day's file
    Now = {2024, 2, 1, 0, 0, 5};
    EXPECT_THROW(Service->WriteLog("lost 1"), EInOutError);
    Now.Second = 6;
    EXPECT_THROW(Service->WriteLog("lost 2"), EInOutError);
    fs::remove(Dir / "Korvane20240201.LOG");
    Now.Second = 7;
    Service->WriteLog("back");
    EXPECT_EQ(Log("20240201"), "2024-02-01 00:00:07 back\r\n");
    EXPECT_EQ(Log("20240131"), "2024-01-31 10:20:30 before midnight\r\n");
}

}  // namespace
