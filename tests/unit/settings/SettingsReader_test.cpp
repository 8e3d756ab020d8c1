// SPDX-License-Identifier: MIT
// ReadSettings, the one reading of Korvane.ini that the start, -check and a
// reload share: a sound file gives its typed values, each refusal its
// message, and every problem of a file is collected, none lost to the first.
#include "platform/ProcessInfo.h"
#include "settings/Banner.h"
#include "settings/Settings.h"
#include "settings/SettingsRefused.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Calls ReadSettings on files in a temporary directory, without a service object, and checks what
// it returns: typed settings, the problems found and, for a bad shard, a stored refusal. A problem
// does not end the reading; the remaining settings are still filled in, and the refusal becomes an
// exception when ThrowIfRefused is called. The last test checks the banner lines made from such
// values.
class SettingsReader : public ::testing::Test {
protected:
    void SetUp() override {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        Dir = fs::temp_directory_path() / ("korvane-reader-" + std::to_string(stamp));
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::string Path() const { return (Dir / "Korvane.ini").string(); }
    // The trailing separator matters, because this text comes back unchanged as the default log
    // directory.
    std::string Here() const { return Dir.string() + platform::PathDelimiter(); }
    settings::TSettingsReading Read(const std::string& text) {
        // Each call overwrites the file, and the temporary stream is closed before ReadSettings
        // opens it.
        std::ofstream(Path(), std::ios::binary) << text;
        return settings::ReadSettings(Path(), Here());
    }

    fs::path Dir;
};

TEST_F(SettingsReader, ASoundFileGivesItsTypedValues) {
    // Doubled path delimiters collapse; '/' is one only where the system
    // says so.
    const std::string sep(1, platform::PathDelimiter());
    // Several numbers here lie below their limits and are corrected without a word in Problems:
    // PingRetryTimes=0 and DownAfter=0 become 1, while PingRate=-3, PingSpacing=-1 and PingCount=1
    // become 0.
    const settings::TSettingsReading reading = Read(
        "[Default]\nLogFilePath=logs\nInterval=2\nPingRetryTimes=0\nPingTimeout=-5\nLogDetail=Echoes\n"
        "FirstCycle=immediate\nParallel=8\nPingRate=-3\nOnHostError=continue\nLogKeepDays=$10\n"
        "MetricsFile=m" + sep + sep + "k.prom\nHttpListen= 127.0.0.1:9187 \nHistoryFile=h.db\nHistoryCycleHours=0\n"
        "HistoryDailyDays=400\nAlertMode=Change\nAlertRepeat=30\nAlertCommand= /bin/true \nShard=2/3\n"
        "PingCount=1\nPingSpacing=-1\nDegradedRtt=150\nDegradedLoss=5\nDownAfter=0\nUpAfter=3\n"
        "[MessageTo]\nops=root\n[Hosts]\nv4=10.0.0.1\nv6=fe80::1%eth0\nname=gw.example.org\nbad=10.0.0\n"
        "[Parents]\nv6=v4\n[Maintenance]\nv4=Sun 02:00-03:00\n[Thresholds]\nv4=200,5\n");
    // A host that is neither address nor name is reported but kept, which is why four hosts are
    // counted below.
    EXPECT_EQ(reading.Problems, std::vector<std::string>{"[Hosts] bad=10.0.0: neither an address nor a valid host name"});
    EXPECT_TRUE(reading.FileProblems.empty());
    EXPECT_FALSE(reading.RefusedMessage);
    const settings::TSettings& s = reading.Settings;
    EXPECT_EQ(s.Path, Path());
    EXPECT_FALSE(s.Log.NoLog);
    EXPECT_EQ(s.Log.Dir, std::string("logs") + platform::PathDelimiter());
    EXPECT_EQ(s.IntervalMs, 120000u);
    EXPECT_EQ(s.PingRetryTimes, 1);
    EXPECT_EQ(s.PingTimeout, -5);  // taken unchecked
    // Echoes goes further than True: it turns on the detail lines and LogEchoes together.
    EXPECT_TRUE(s.LogDetail);
    EXPECT_TRUE(s.LogEchoes);
    EXPECT_TRUE(s.FirstCycleImmediate);
    EXPECT_EQ(s.Parallel, 8);
    EXPECT_EQ(s.PingRate, 0);
    EXPECT_TRUE(s.ContinueOnHostError);
    // The $ marks hexadecimal, so $10 is 16.
    EXPECT_EQ(s.LogKeepDays, 16);
    EXPECT_EQ(s.MetricsFile, "m" + sep + "k.prom");
    EXPECT_EQ(s.HttpListen, "127.0.0.1:9187");
    EXPECT_EQ(s.HistoryFile, "h.db");
    // A zero for HistoryCycleHours reads the same as the key HistoryHourlyDays, which the file
    // does not have: both test as false.
    EXPECT_FALSE(s.HistoryCycleHours);
    EXPECT_FALSE(s.HistoryHourlyDays);
    EXPECT_EQ(s.HistoryDailyDays, 400.0);
    EXPECT_EQ(s.AlertMode, "Change");
    EXPECT_EQ(s.AlertRepeat, 30);
    EXPECT_EQ(s.AlertCommand, "/bin/true");
    ASSERT_TRUE(s.Shard);
    EXPECT_EQ(settings::ShardText(*s.Shard), "2/3");
    EXPECT_EQ(s.MessageTo.Count(), 1u);
    // Shard=2/3 is set, yet all four hosts are here: the reading only records the shard and leaves
    // the list whole.
    ASSERT_EQ(s.Hosts.Count(), 4u);
    using settings::THostKind;
    // HostTargets runs in the order of Hosts, one target for each entry, so the kinds can be
    // compared by place.
    std::vector<THostKind> kinds;
    for (const settings::THostTarget& target : s.HostTargets) kinds.push_back(target.Kind);
    EXPECT_EQ(kinds, (std::vector<THostKind>{THostKind::IPv4, THostKind::IPv6, THostKind::Name, THostKind::Invalid}));
    EXPECT_EQ(s.Parents.Value("v6"), "v4");
    EXPECT_EQ(s.Maintenance.Value("v4"), "Sun 02:00-03:00");
    // The file writes v4; labels are looked up without regard to case.
    EXPECT_EQ(s.Thresholds.Value("V4"), "200,5");
    EXPECT_EQ(s.PingCount, 0);  // below 2: one exchange and its retries
    EXPECT_FALSE(s.QualityEnabled());
    EXPECT_EQ(s.PingSpacing, 0);
    // DegradedRtt is given in milliseconds and held in microseconds: 150 * 1000 = 150000.
    EXPECT_EQ(s.DefaultThresholds.RttUs, 150000.0);
    EXPECT_EQ(s.DefaultThresholds.LossPercent, 5.0);
    EXPECT_EQ(s.DownAfter, 1);
    EXPECT_EQ(s.UpAfter, 3);
}

TEST_F(SettingsReader, NoFileGivesEveryDefaultAndSaysSo) {
    const settings::TSettingsReading reading = settings::ReadSettings(Path(), Here());
    // A file that cannot be read has a list of its own, apart from the problems found inside a
    // file, and the settings still come back complete.
    EXPECT_EQ(reading.FileProblems, std::vector<std::string>{Path() + ": cannot be read; every setting takes its default"});
    const settings::TSettings& s = reading.Settings;
    EXPECT_EQ(s.Log.Dir, Here());
    EXPECT_EQ(s.IntervalMs, 300000u);
    EXPECT_EQ(s.PingRetryTimes, 1);
    EXPECT_EQ(s.PingTimeout, 1000);
    EXPECT_EQ(s.Parallel, 1);
    EXPECT_EQ(s.PingSpacing, 1000);
    EXPECT_EQ(s.Hosts.Count(), 0u);
    EXPECT_FALSE(s.Shard);
}

TEST_F(SettingsReader, EachRefusalGivesTheStartsMessageAndItsProblem) {
    // 0/3 and 4/3 lie just outside 1 to 3, 1/0 leaves no possible i, x has no slash and -1/3 is
    // negative.
    for (const std::string value : {"0/3", "4/3", "x", "1/0", "-1/3"}) {
        SCOPED_TRACE(value);
        const settings::TSettingsReading reading = Read("[Default]\nShard=" + value + "\n[Hosts]\na=10.0.0.1\n");
        const std::string message = "Shard=" + value + " is not a shard (i/N: N at least 1, i from 1 to N): " + Path();
        EXPECT_EQ(reading.RefusedMessage, message);
        EXPECT_EQ(reading.RefusedProblem, "[Default] Shard=" + value + ": not i/N with 1 <= i <= N");
        // The list carries the long message with the path, not the short problem text, and the
        // valid host adds nothing to it.
        EXPECT_EQ(reading.Problems, std::vector<std::string>{message});
        try {
            reading.ThrowIfRefused();
            // ADD_FAILURE does not leave the test as FAIL would, so the remaining values are still
            // tried.
            ADD_FAILURE() << "not refused";
        } catch (const settings::ESettingsRefused& e) {
            EXPECT_EQ(e.Message(), message);
            EXPECT_EQ(e.Problem(), *reading.RefusedProblem);
        }
    }
    // The upper bound is included: i may equal N.
    EXPECT_NO_THROW(Read("[Default]\nShard=3/3\n").ThrowIfRefused());
}

TEST_F(SettingsReader, EveryProblemOfAFileIsCollected) {
    const settings::TSettingsReading reading = Read(
        "[Default]\nShard=0/1\nIntervall=5\nPingTimeout=soon\nLogDetail=yes\nAlertMode=Changes\nFirstCycle=Now\n"
        "OnHostError=Skip\nInterval=1\ninterval=2\n[Host]\nx=1\n[Hosts]\ngw=10.0.0.1\nGW=10.0.0.2\nempty=\nbad=-x.org\n");
    // The comparison includes the order, which is not purely the file's: the repeated interval
    // stands last in its section but is reported before AlertMode, FirstCycle and OnHostError.
    const std::vector<std::string> problems = {
        "Shard=0/1 is not a shard (i/N: N at least 1, i from 1 to N): " + Path(),
        "[Default] Intervall: unknown key",
        "[Default] PingTimeout=soon: not a number; the default is used",
        "[Default] LogDetail=yes: neither True nor False; taken as False",
        "[Default] interval: key given again; the first one counts",
        "[Default] AlertMode=Changes: neither Change nor EveryCycle; taken as EveryCycle",
        "[Default] FirstCycle=Now: neither Immediate nor Interval; taken as Interval",
        "[Default] OnHostError=Skip: neither Continue nor Stop; taken as Stop",
        "[Host]: unknown section",
        "[Hosts] GW: label given again; the first one counts",
        "[Hosts] empty: no value; the host is left out",
        "[Hosts] bad=-x.org: neither an address nor a valid host name",
    };
    EXPECT_EQ(reading.Problems, problems);
    // What is not refused still reads as the start would take it.
    EXPECT_EQ(reading.Settings.IntervalMs, 60000u);
    // The unreadable soon leaves the default, as its problem line says.
    EXPECT_EQ(reading.Settings.PingTimeout, 1000);
    // gw counts once in spite of its second spelling, empty is left out, and bad stays although it
    // is reported.
    EXPECT_EQ(reading.Settings.Hosts.Count(), 2u);
}

TEST(SettingsBanner, TheLogFormAndTheCheckForm) {
    settings::TNameValueList recipients, hosts;
    recipients.SetValue("ops", "root");
    hosts.SetValue("gw", "10.0.0.1");
    settings::TBanner banner;
    banner.IntervalMs = 60000;
    banner.LogDetail = true;
    banner.PingRetryTimes = 2;
    banner.PingTimeout = 500;
    // The banner holds pointers to the lists, so both must live until the last BannerLines call.
    banner.MessageTo = &recipients;
    banner.Hosts = &hosts;
    banner.Shard = settings::TShard{2, 3};
    // This is the size of the whole list, while the 1 in "1 of 5 hosts" comes from the hosts set
    // above.
    banner.ShardListCount = 5;
    banner.InFlightCut = "cut";
    banner.ContinueOnHostError = true;
    banner.Maintenance = {"gw Sun 02:00-03:00"};
    EXPECT_EQ(settings::BannerLines(banner),
              (std::vector<std::string>{"Interval(msec) = 60000", "LogDetail      = True", "PingRetryTimes:2",
                                        "PingTimeout(msec):500", "MessageTo:1", "ops root", "Shard:2/3 (1 of 5 hosts)",
                                        "cut", "Ping Hosts:1", "gw 10.0.0.1", "OnHostError:Continue",
                                        "Maintenance gw Sun 02:00-03:00"}));
    // The check form keeps the counts of recipients and hosts but drops their entries, the shard
    // line and the maintenance line. The cut and OnHostError appear in both forms.
    banner.LogForm = false;
    EXPECT_EQ(settings::BannerLines(banner),
              (std::vector<std::string>{"Interval(msec) = 60000", "LogDetail      = True", "PingRetryTimes:2",
                                        "PingTimeout(msec):500", "MessageTo:1", "cut", "Ping Hosts:1",
                                        "OnHostError:Continue"}));
}

}  // namespace
