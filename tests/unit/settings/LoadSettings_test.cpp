// SPDX-License-Identifier: MIT
// LoadSettings against real files in a directory of the test's own, which
// is the current directory while each case runs.
#include "platform/Exception.h"
#include "platform/ProcessInfo.h"
#include "settings/SettingsRefused.h"
#include "service/Unit1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using service::TKorvane;

// Loads Korvane.ini through a real service object and checks what each setting becomes: log
// directory, timer interval, host and recipient lists, alert state. Load writes the file into the
// fixture's directory, calls LoadSettings and hands back the service, whose accessors the tests
// then read. One service lives through all rows of a test, so each load must also replace what the
// row before left behind.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        FDir = fs::temp_directory_path() / ("korvane-settings-" + std::to_string(stamp));
        fs::create_directories(FDir);
        // The load looks for the file in the current directory, so the old one is saved here
        // before the switch and put back in TearDown.
        FPrevious = fs::current_path();
        fs::current_path(FDir);
    }
    void TearDown() override {
        // Leaving comes first, since some systems refuse to remove a directory that is a process's
        // current one. It also brings back a test that moved elsewhere.
        fs::current_path(FPrevious);
        fs::remove_all(FDir);
    }

    // Writes Korvane.ini (unless text is null) and loads it, as ServiceStart
    // does: the lists taken replace those of the load before.
    TKorvane& Load(const char* text) {
        // The temporary stream closes at the end of this statement, so the whole text is written
        // before the load reads it. Binary mode keeps the line ends as given.
        if (text != nullptr) std::ofstream(FDir / "Korvane.ini", std::ios::binary) << text;
        FService.LoadSettings();
        return FService;
    }


    fs::path FDir;
    fs::path FPrevious;
    // Built before SetUp changes directory, so the paths expected below hold only if the directory
    // is asked for at each load.
    TKorvane FService{nullptr};
};

std::string Default(const std::string& body) { return "[Default]\n" + body + "\n"; }

// The cases are written with '/'; the rules use the platform's separator.
std::string Native(std::string text) {
    for (char& c : text) {
        if (c == '/') c = platform::PathDelimiter();
    }
    return text;
}

// Joins each entry as name=value in list order, so one comparison checks spelling, value and place
// together.
std::vector<std::string> Texts(const settings::TNameValueList& list) {
    std::vector<std::string> texts;
    for (const auto& entry : list) texts.push_back(entry.name + "=" + entry.value);
    return texts;
}

TEST_F(SettingsFile, NoFileGivesEveryDefault) {
    TKorvane& k = Load(nullptr);
    EXPECT_FALSE(k.ActivityLog().NoLog());
    EXPECT_EQ(k.ActivityLog().Dir(), platform::CurrentDirectory() + platform::PathDelimiter());
    EXPECT_EQ(k.Timer1->Interval(), 5u * 60000u);
    // Loading sets the interval but does not start the timer.
    EXPECT_FALSE(k.Timer1->Enabled());
    EXPECT_EQ(k.Settings().PingRetryTimes, 1);
    EXPECT_EQ(k.Settings().PingTimeout, 1000);
    EXPECT_FALSE(k.Settings().LogDetail);
    EXPECT_EQ(k.Hosts().Count(), 0u);
    EXPECT_EQ(k.Recipients().Count(), 0u);
}

// NOLOG in any case, trimmed and unquoted, turns the log off, while NOLOG/ is an ordinary
// directory. Any other value gets a separator appended, then one pass turns each pair of
// separators into one. So /a///b becomes /a//b/, and the four in /a////b also become two; an empty
// value is left with the appended separator alone.
TEST_F(SettingsFile, LogFilePath) {
    struct Case {
        const char* line;
        bool noLog;
        std::string logDir;
    };
    const Case cases[] = {
        {"LogFilePath=NOLOG", true, ""},
        {"LogFilePath=nolog", true, ""},
        {"LogFilePath=  NOLOG\t", true, ""},
        {"LogFilePath=\"NOLOG\"", true, ""},
        {"LogFilePath=NOLOG/", false, "NOLOG/"},
        {"LogFilePath=/var/log/korvane", false, "/var/log/korvane/"},
        {"LogFilePath=/var/log/korvane/", false, "/var/log/korvane/"},
        {"LogFilePath=/var//log//korvane", false, "/var/log/korvane/"},
        {"LogFilePath=//srv/logs", false, "/srv/logs/"},
        {"LogFilePath=/a///b", false, "/a//b/"},
        {"LogFilePath=/a////b", false, "/a//b/"},
        {"LogFilePath=", false, "/"},
        {"LogFilePath=logs", false, "logs/"},
        {"logfilepath=/Mixed/Case", false, "/Mixed/Case/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TKorvane& k = Load(Native(Default(c.line)).c_str());
        EXPECT_EQ(k.ActivityLog().NoLog(), c.noLog);
        EXPECT_EQ(k.ActivityLog().Dir(), Native(c.logDir));
        // Clears the log's setup between rows, so a row cannot pass on the directory or NoLog of
        // the one before.
        k.ActivityLog().Configure(false, "", 0);
    }
}

TEST_F(SettingsFile, LogFilePathTrimsControlCharacters) {
    // Both control characters stand inside the quotes, so the quotes must come off before the
    // trimming can reach them. The escape \x01 ends at the '/', which is no hex digit.
    TKorvane& k = Load(Native(Default("LogFilePath=\"\x01/var/log\x1f\"")).c_str());
    EXPECT_EQ(k.ActivityLog().Dir(), Native("/var/log/"));
}

TEST_F(SettingsFile, RootAsCurrentDirectoryKeepsTwoSeparators) {
    // The root already ends with a separator; one more is appended, and the
    // three in a row collapse to two.
    fs::current_path(fs::current_path().root_path());
    const std::string root = platform::CurrentDirectory();
    // The expected result holds only when the root ends with a separator, so the test stops here
    // otherwise.
    ASSERT_EQ(root.back(), platform::PathDelimiter());
    // No file is written, as the load now looks in the root and not in FDir. With "/" as root the
    // result is "//".
    TKorvane& k = Load(nullptr);
    EXPECT_EQ(k.ActivityLog().Dir(), root + platform::PathDelimiter());
}

// Minutes become milliseconds by a 32-bit product. Decimal and the hex forms 0x, x and $ are read,
// and other text gives the default of 5 minutes. Zero and negative numbers are kept: -1 wraps to
// 4294907296, and $FFFFFFFF reads as the same -1. 41589600 minutes are 2495376000000 ms, which is
// 581 times 2^32 plus 1024.
TEST_F(SettingsFile, Interval) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"10", 600000u},
        {"0x0A", 600000u},
        {"0X0a", 600000u},
        {"$A", 600000u},
        {"x0a", 600000u},
        {"+10", 600000u},
        {"ten", 300000u},
        {"10 min", 300000u},
        {"0x", 300000u},
        {"", 300000u},
        {"0", 0u},
        {"-1", static_cast<std::uint32_t>(-60000)},
        {"71583", 12704u},            // 4294980000 wraps around 2^32
        {"41589600", 1024u},
        {"$FFFFFFFF", static_cast<std::uint32_t>(-60000)},
        {"99999999999", 300000u},     // does not fit 32 bits: not a number
    };
    for (const auto& [text, interval] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Load(Default(std::string("Interval=") + text).c_str()).Timer1->Interval(), interval);
    }
}

// A number below 1 is raised to 1, while text that is no number takes the default, which is 1 as
// well. Hex works here too: 0x10 is 16.
TEST_F(SettingsFile, PingRetryTimesIsAtLeastOne) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"0", 1}, {"-3", 1}, {"3", 3}, {"abc", 1}, {"0x10", 16}, {"", 1},
    };
    for (const auto& [text, retries] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Load(Default(std::string("PingRetryTimes=") + text).c_str()).Settings().PingRetryTimes, retries);
    }
}

// No lower limit applies here, unlike the retry count: 0 and -5 go through as they are. Only text
// that is no number, such as soon, gives the default of 1000.
TEST_F(SettingsFile, PingTimeoutIsTakenUnchecked) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"0", 0}, {"-5", -5}, {"250", 250}, {"0x10", 16}, {"soon", 1000},
    };
    for (const auto& [text, timeout] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Load(Default(std::string("PingTimeout=") + text).c_str()).Settings().PingTimeout, timeout);
    }
}

// Of these spellings only True counts, in any case and once blanks and matching quotes are off; 1
// and Yes mean false. The value Echoes, tested with the reader, turns detail on as well.
TEST_F(SettingsFile, LogDetail) {
    const std::pair<const char*, bool> cases[] = {
        {"True", true}, {"true", true}, {"  TRUE  ", true}, {"'True'", true},
        {"Yes", false}, {"1", false}, {"", false}, {"False", false}, {"True!", false},
    };
    for (const auto& [text, detail] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Load(Default(std::string("LogDetail=") + text).c_str()).Settings().LogDetail, detail);
    }
}

// Separator pairs collapse as in LogFilePath, but none is appended, because this names a file. An
// absent key, an empty value and mere blanks all give an empty path.
TEST_F(SettingsFile, MetricsFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"MetricsFile=", ""},
        {"MetricsFile=  \t", ""},
        {"MetricsFile=/var/lib/node//korvane.prom", "/var/lib/node/korvane.prom"},
        {"MetricsFile=\"  \x01korvane.prom\x1f \"", "korvane.prom"},
        {"MetricsFile=//srv///k.prom", "/srv//k.prom"},
    };
    for (const auto& [text, path] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Load(Native(Default(text)).c_str()).Settings().MetricsFile, Native(path));
    }
}

// Shard i takes the tops whose remainder is i - 1, so 2/3 takes router. A host with a parent goes
// where its top goes, which brings behind along, and the parent's label matches in any case.
// HostListCount still tells the full list of 4.
TEST_F(SettingsFile, ShardKeepsItsShareOfTheHostsAndTheirRelations) {
    // FNV-1a 64 mod 3 of the tops: core 0, router 1, host01 2.
    const char* text =
        "[Default]\nShard= 2/3 \n[Hosts]\ncore=10.0.0.1\nrouter=10.0.0.2\nbehind=10.0.0.3\nhost01=10.0.0.4\n"
        "[Parents]\nbehind=Router\n";
    TKorvane& k = Load(text);
    ASSERT_TRUE(k.Settings().Shard.has_value());
    EXPECT_EQ(settings::ShardText(*k.Settings().Shard), "2/3");
    EXPECT_EQ(k.HostListCount(), 4u);
    EXPECT_EQ(Texts(k.Hosts()), (std::vector<std::string>{"router=10.0.0.2", "behind=10.0.0.3"}));
    ASSERT_EQ(k.Dependencies().Count(), 2u);
    // Parents are indexes into the kept hosts: router is at 0 and behind at 1, not at their places
    // 1 and 2 in the file.
    EXPECT_EQ(k.Dependencies().Parents(1), std::vector<std::size_t>{0});

    // Absent or empty: the whole list, as before.
    for (const char* none : {"[Default]\n[Hosts]\na=1.1.1.1\n", "[Default]\nShard=\n[Hosts]\na=1.1.1.1\n"}) {
        // The same service held shard 2/3 a moment ago, so this also shows that a load without one
        // drops it.
        TKorvane& all = Load(none);
        EXPECT_FALSE(all.Settings().Shard.has_value());
        EXPECT_EQ(all.Hosts().Count(), 1u);
    }
}

// A bad shard has no default to fall back on, unlike a bad Interval: the load throws.
TEST_F(SettingsFile, ShardThatIsNotOneEndsTheLoad) {
    for (const char* value : {"0/3", "4/3", "text"}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(Load(Default(std::string("Shard=") + value).c_str()), Exception);
    }
}

// The refusal carries both texts: the failed start's, and the problem as a
// refused reload and -check name it.
TEST_F(SettingsFile, ShardRefusalNamesItsProblem) {
    try {
        Load("[Default]\nShard= x \n");
        // Reached only when Load returned normally; an exception of another type passes the catch
        // below and fails the test as well.
        FAIL() << "no refusal";
    } catch (const settings::ESettingsRefused& e) {
        EXPECT_EQ(e.Message(), settings::NotAShardText("x", platform::CurrentDirectory() + platform::PathDelimiter() +
                                                      "Korvane.ini"));
        EXPECT_EQ(e.Problem(), "[Default] Shard=x: not i/N with 1 <= i <= N");
    }
}

// Names match in any case. The first occurrence fixes place and value, and the last one gives the
// spelling: a=1, b=2, A=3 end as A=1, b=2. An empty first value decides too, so a= followed by A=1
// leaves no entry.
TEST_F(SettingsFile, ListsKeepFirstOccurrenceOrderAndValue) {
    struct Case {
        const char* hosts;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"gw=10.0.0.1\nweb=10.0.0.2\n", {"gw=10.0.0.1", "web=10.0.0.2"}},
        {"gw=10.0.0.1\nGW=10.0.0.9\n", {"GW=10.0.0.1"}},                 // one entry, first value
        {"web=\ngw=10.0.0.1\n", {"gw=10.0.0.1"}},                        // empty value: none
        {"lonely line\ngw=10.0.0.1\n", {"gw=10.0.0.1"}},                 // no '=': none
        {"a=\nA=1\n", {}},                                               // the first value is empty
        {"a=1\nb=2\nA=3\n", {"A=1", "b=2"}},                             // place and value of the first
        {"; comment=1\n  gw  =  \"10.0.0.1\"  \n", {"gw=10.0.0.1"}},     // blanks and quotes
        {"gw='10.0.0.1\"\n", {"gw='10.0.0.1\""}},                         // quotes that do not match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        TKorvane& k = Load((std::string("[Hosts]\n") + c.hosts).c_str());
        EXPECT_EQ(Texts(k.Hosts()), c.expected);
    }
}

TEST_F(SettingsFile, SectionsAreFoundInAnyCase) {
    TKorvane& k = Load(
        "[default]\nPingTimeout=5\n"
        "[MESSAGETO]\nops=admin\nboss=root\n"
        "[hosts]\nloopback=127.0.0.1\n");
    EXPECT_EQ(k.Settings().PingTimeout, 5);
    EXPECT_EQ(Texts(k.Recipients()), (std::vector<std::string>{"ops=admin", "boss=root"}));
    EXPECT_EQ(Texts(k.Hosts()), (std::vector<std::string>{"loopback=127.0.0.1"}));
}

TEST_F(SettingsFile, ValueArrivesWithAtMost2047Characters) {
    const std::string longName(3000, 'h');
    TKorvane& k = Load(("[Hosts]\nfar=" + longName + "\n").c_str());
    ASSERT_EQ(k.Hosts().Count(), 1u);
    // A value that is too long is cut to its first 2047 characters; the host stays in the list.
    EXPECT_EQ(k.Hosts()[0].value, std::string(2047, 'h'));
}

TEST_F(SettingsFile, EveryKeyOfASectionIsRead) {
    // Far past the profile functions' 16384-byte key list (100,000 names of
    // 7 to 12 characters), with repeats in another spelling that keep the
    // first one's place and value.
    std::string text = "[Hosts]\n";
    for (int i = 0; i < 100000; ++i) {
        text += "host" + std::to_string(i) + "=10." + std::to_string(i / 65536) + "." +
                std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "\n";
        // The repeats come at 999, 1999 and so on up to 99999; they must add no entry, which
        // leaves 100000 hosts and the final one.
        if (i % 1000 == 999) text += "HOST" + std::to_string(i) + "=192.0.2.1\n";
    }
    // PingTimeout stands behind the huge section, so finding it shows that the reading goes on
    // past the last host.
    text += "last=127.0.0.1\n[Default]\nPingTimeout=5\n";
    TKorvane& k = Load(text.c_str());
    ASSERT_EQ(k.Hosts().Count(), 100001u);
    EXPECT_EQ(k.Hosts()[99998].name, "host99998");
    EXPECT_EQ(k.Hosts()[99999].value, "10.1.134.159");
    EXPECT_EQ(k.Hosts()[999].value, "10.0.3.231");
    EXPECT_EQ(k.Hosts()[100000].value, "127.0.0.1");
    EXPECT_EQ(k.Settings().PingTimeout, 5);
}

// Only Change, in any case and without blanks or quotes, selects that mode; other text means
// EveryCycle. The repeat is in minutes, and a negative one gives 0 where Interval would wrap. A
// large one does wrap: 12526988 minutes are 751619280000 ms, 175 times 2^32 plus 3200.
TEST_F(SettingsFile, AlertModeAndRepeat) {
    struct Case {
        const char* body;
        alerts::TAlertMode mode;
        std::int64_t repeatMs;
    };
    const Case cases[] = {
        {"", alerts::TAlertMode::EveryCycle, 0},
        {"AlertMode=Change", alerts::TAlertMode::Change, 0},
        {"AlertMode=\t cHaNgE \nAlertRepeat=30", alerts::TAlertMode::Change, 1800000},
        {"AlertMode=\"Change\"", alerts::TAlertMode::Change, 0},
        {"AlertMode=Changes", alerts::TAlertMode::EveryCycle, 0},
        {"AlertMode=EveryCycle\nAlertRepeat=5", alerts::TAlertMode::EveryCycle, 300000},
        {"AlertRepeat=0x0A", alerts::TAlertMode::EveryCycle, 600000},
        {"AlertRepeat=-5", alerts::TAlertMode::EveryCycle, 0},
        {"AlertRepeat=soon", alerts::TAlertMode::EveryCycle, 0},
        {"AlertRepeat=12526988", alerts::TAlertMode::EveryCycle, 3200},  // wraps like Interval
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TKorvane& k = Load(Default(c.body).c_str());
        EXPECT_EQ(k.AlertState().Mode(), c.mode);
        EXPECT_EQ(k.AlertState().Repeat().count(), c.repeatMs);
        // No row sets AlertCommand, so the command stays off whatever the mode and repeat are.
        EXPECT_FALSE(k.AlertCommand().Enabled());
    }
}

}  // namespace
