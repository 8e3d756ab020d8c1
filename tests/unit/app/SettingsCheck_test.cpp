// SPDX-License-Identifier: MIT
// -check over a table of broken settings files: each file gives exactly the
// problems listed, and a sound one none.
#include "app/SettingsCheckRun.h"
#include "platform/ProcessInfo.h"
#include "settings/HostValue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The delimiter as a string, so that it can stand between string literals in the expected texts.
std::string Sep() { return std::string(1, platform::PathDelimiter()); }

// Gives each test a folder of its own that holds the settings file and an existing logs folder,
// and removes both afterwards.
class SettingsCheck : public ::testing::Test {
protected:
    void SetUp() override {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        Dir = fs::temp_directory_path() / ("korvane-check-" + std::to_string(stamp));
        // Also creates Dir itself. The logs folder must exist, or each file with LogFilePath=logs
        // would show the problem of a missing log directory.
        fs::create_directories(Dir / "logs");
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Writes text as the whole settings file, replacing that of the case before, and checks it.
    // The stream is a temporary, closed at the end of its statement, so the text is on disk before
    // CheckSettings reads it. The second argument is the folder against which a relative log path
    // is resolved, and it ends with the delimiter.
    settings::TSettingsCheck Check(const std::string& text) {
        std::ofstream(Dir / "Korvane.ini", std::ios::binary) << text;
        return app::CheckSettings((Dir / "Korvane.ini").string(), Dir.string() + platform::PathDelimiter());
    }

    fs::path Dir;
};

TEST_F(SettingsCheck, EachBrokenFileShowsItsProblems) {
    // Ends inside [Default], so a key appended without a section header of its own lands there.
    const std::string sound = "[Default]\nLogFilePath=logs\n";
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    };
    // Some rows also show what is accepted: LogKeepDays=0x5A brings no problem, so hexadecimal
    // numbers count as numbers. With a=b and b=a only the second relation is refused, because the
    // loop arises only once the first one stands.
    const Case cases[] = {
        {sound + "Intervall=5\n", {"[Default] Intervall: unknown key"}},
        {sound + "[Host]\ngw=10.0.0.1\n", {"[Host]: unknown section"}},
        {sound + "Interval=ten\nPingTimeout=\nLogKeepDays=0x5A\n",
         {"[Default] Interval=ten: not a number; the default is used",
          "[Default] PingTimeout=: not a number; the default is used"}},
        {sound + "LogDetail=yes\nAlertMode=Changes\n",
         {"[Default] LogDetail=yes: neither True nor False; taken as False",
          "[Default] AlertMode=Changes: neither Change nor EveryCycle; taken as EveryCycle"}},
        {sound + "[Hosts]\ngw=10.0.0.1\n[Parents]\ngw=core\n",
         {"Parents gw=core: core names no host; the relation is ignored."}},
        {sound + "[Hosts]\na=10.0.0.1\nb=10.0.0.2\n[Parents]\na=b\nb=a\n",
         {"Parents b=a: b would be its own ancestor; the relation is ignored."}},
        {sound + "[Hosts]\ngw=10.0.0.1\nGW=10.0.0.2\n", {"[Hosts] GW: label given again; the first one counts"}},
        {sound + "[Hosts]\na=exa mple.org\nb=-x.org\nc=10.0.0\nd=10.0.0.256\ne=fe80::1%\nf=\n",
         {"[Hosts] a=exa mple.org: neither an address nor a valid host name",
          "[Hosts] b=-x.org: neither an address nor a valid host name",
          "[Hosts] c=10.0.0: neither an address nor a valid host name",
          "[Hosts] d=10.0.0.256: neither an address nor a valid host name",
          "[Hosts] e=fe80::1%: neither an address nor a valid host name", "[Hosts] f: no value; the host is left out"}},
        {"[Default]\nLogFilePath=missing\n",
         {"[Default] LogFilePath: the log directory " + Dir.string() + Sep() + "missing" + Sep() + " does not exist"}},
        // What the start refuses, in the start's words.
        {sound + "Shard=4/3\n",
         {"Shard=4/3 is not a shard (i/N: N at least 1, i from 1 to N): " + (Dir / "Korvane.ini").string()}},
        {sound + "OnHostError=Skip\n", {"[Default] OnHostError=Skip: neither Continue nor Stop; taken as Stop"}},
        {sound + "Interval=1\nInterval=2\n", {"[Default] Interval: key given again; the first one counts"}},
        {sound + "LogDetail=Echoes\nFirstCycle=Immediate\n", {}},
        {sound + "FirstCycle=Now\n", {"[Default] FirstCycle=Now: neither Immediate nor Interval; taken as Interval"}},
    };
    for (const Case& c : cases) {
        // Compares the whole list, so a problem too many or in another order fails as well. The
        // file's text is printed to tell which case it was.
        EXPECT_EQ(Check(c.text).Problems, c.problems) << c.text;
    }
}

TEST_F(SettingsCheck, ACycleThatCannotFitItsIntervalIsAWarning) {
    // Four hosts for every case; the expected times below are built on that count.
    const std::string hosts = "[Hosts]\na=10.0.0.1\nb=10.0.0.2\nc=10.0.0.3\nd=10.0.0.4\n";
    struct Case {
        std::string settings;
        std::vector<std::string> warnings;
    };
    // Interval is in minutes, the ping settings in milliseconds. With Parallel=2 and
    // PingSpacing=2000 a host takes 19 x 2 s + 1 s = 39 s, and two rounds of two hosts make 78 s.
    // With Parallel=4 one round of 20 s fits. An Interval of 0 or a negative PingTimeout gives no
    // warning.
    const Case cases[] = {
        // 4 hosts x (19 x 1 s + 1 s), one after another: 80 s of a 60 s interval.
        {"Interval=1\nPingCount=20\n",
         {"a cycle can take up to 80 s (4 hosts, 20000 ms each, 1 at a time), more than the Interval of 60 s: "
          "cycles start late; set Parallel (hosts pinged at once) or raise Interval"}},
        {"Interval=1\nPingCount=20\nParallel=4\n", {}},
        {"Interval=1\nPingCount=20\nParallel=2\nPingSpacing=2000\n",
         {"a cycle can take up to 78 s (4 hosts, 39000 ms each, 2 at a time), more than the Interval of 60 s: "
          "cycles start late; raise Parallel or Interval"}},
        // The plain cycle: 4 x 3 x 6 s of silence.
        {"Interval=1\nPingRetryTimes=3\nPingTimeout=6000\n",
         {"a cycle can take up to 72 s (4 hosts, 18000 ms each, 1 at a time), more than the Interval of 60 s: "
          "cycles start late; set Parallel (hosts pinged at once) or raise Interval"}},
        {"Interval=1\nPingRetryTimes=3\nPingTimeout=-2\n", {}},
        {"Interval=0\nPingCount=20\n", {}},
    };
    for (const Case& c : cases) {
        // The case's keys must come before hosts, which opens the [Hosts] section.
        const settings::TSettingsCheck check = Check("[Default]\nLogFilePath=logs\n" + c.settings + hosts);
        EXPECT_EQ(check.Warnings, c.warnings) << c.settings;
        // A cycle that is too long is still a valid setting, so it must not show up among the
        // problems.
        EXPECT_TRUE(check.Problems.empty()) << c.settings;
    }
}

TEST_F(SettingsCheck, ASoundFileShowsWhatTheServiceWouldUse) {
    // Several values are written loosely on purpose: blanks around true, a lower-case continue, a
    // final dot after a host name. None of them may count as a problem.
    const settings::TSettingsCheck check = Check(
        "[Default]\nLogFilePath=logs\nInterval=2\nPingRetryTimes=0\nLogDetail= true \nLogKeepDays=90\nShard=2/3\n"
        "AlertMode=Change\nParallel=8\nPingCount=5\nHttpListen=127.0.0.1:9187\nOnHostError=continue\n"
        "[MessageTo]\nops=root\n[Hosts]\ncore=10.0.0.1\nedge=edge-1.example.org.\nv6=fe80::1%eth0\n"
        "[Parents]\nedge=core\n[Thresholds]\nedge=200,5\n");
    EXPECT_EQ(check.Problems, std::vector<std::string>{});
    // These are the values in effect, not the text of the file: Interval=2 becomes 120000 ms,
    // PingRetryTimes=0 is raised to 1, and PingTimeout, which the file leaves out, shows its
    // default of 1000.
    const std::vector<std::string> facts = {
        "Settings file: " + (Dir / "Korvane.ini").string(),
        "Interval(msec) = 120000",
        "LogDetail      = True",
        "PingRetryTimes:1",
        "PingTimeout(msec):1000",
        "MessageTo:1",
        "Ping Hosts:3",
        "OnHostError:Continue",
        "Log directory: logs" + Sep(),
        "Parents: edge behind core",
        "Shard:2/3 (1 of 3 hosts)",  // edge goes with core, its parent
    };
    EXPECT_EQ(check.Facts, facts);
}

TEST(HostValue, EachTextIsAnAddressANameOrNeither) {
    EXPECT_EQ(settings::ClassifyHost("127.0.0.1"), settings::THostKind::IPv4);
    // $7f is hexadecimal for 127, so this is the same address as the line above.
    EXPECT_EQ(settings::ClassifyHost("$7f.0.0.1"), settings::THostKind::IPv4);  // the stack reads every integer form
    EXPECT_EQ(settings::ClassifyHost("::1"), settings::THostKind::IPv6);
    EXPECT_EQ(settings::ClassifyHost("gw_1.example"), settings::THostKind::Name);
    // A label of a DNS name holds at most 63 characters, so 64 is the shortest that is too long.
    EXPECT_EQ(settings::ClassifyHost(std::string(64, 'a') + ".org"), settings::THostKind::Invalid);
    EXPECT_EQ(settings::ClassifyHost(""), settings::THostKind::Invalid);
}

}  // namespace
