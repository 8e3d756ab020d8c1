// SPDX-License-Identifier: MIT
// Alerts delivered for real: pseudo-terminals of the test, listed in a utmp
// file of its own, and the failed sends in the real activity log.
#include "TerminalSandbox.h"
#include "platform/LocalTime.h"
#include "platform/NetMessage.h"
#include "service/Unit1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

namespace {

using alerts_test::Sandbox;
using alerts_test::Terminal;
using service::TKorvane;

using service::TPingTurn;

namespace fs = std::filesystem;

// A service object whose log is open in a directory of the test's own, with
// a fixed clock, so every log line reads "2024-01-31 10:20:30 " + text.
class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sandbox.Ready()) GTEST_SKIP() << sandbox.Why();
        std::setlocale(LC_CTYPE, "C");
        std::setlocale(LC_TIME, "C");
        platform::SetLocalClockForTesting([] { return platform::TLocalDateTime{2024, 1, 31, 10, 20, 30}; });
        char pattern[] = "/tmp/korvane-alerts-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        logDir = pattern;
        settings.Log.Dir = logDir.string() + "/";
        service.ApplySettings(settings);
        service.ActivityLog().Open();
        turn.Name = "gw";
        service.ICMP->Host = "10.0.0.1";
    }

    void TearDown() override {
        if (logDir.empty()) return;
        service.ActivityLog().Close();
        platform::SetLocalClockForTesting({});
        fs::remove_all(logDir);
    }

    void Recipients(std::initializer_list<std::pair<const char*, const char*>> entries) {
        for (const auto& [name, value] : entries) settings.MessageTo.SetValue(name, value);
        service.ApplySettings(settings);
    }

    // What the log holds so far: each line reaches the file when written.
    std::string Log() const {
        std::ifstream in(logDir / "Korvane20240131.LOG", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    Sandbox sandbox;
    settings::TSettings settings;  // the log's place and the recipients (MessageTo)
    TKorvane service{nullptr};
    TPingTurn turn;  // the host whose plain alert SendAlerts sends
    fs::path logDir;
};

std::string LogLine(std::string_view text) { return "2024-01-31 10:20:30 " + std::string(text) + "\r\n"; }

std::string RegexQuoted(std::string_view text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(std::string(text), special, R"(\$&)");
}

// The text that a terminal shows for an alert, past the sender's line.
std::string Shown(std::string_view text) { return " ...\r\n" + std::string(text) + "\r\n"; }

// The terminal shows text as the last thing that arrived.
::testing::AssertionResult Arrived(Terminal& terminal, std::string_view text) {
    const std::string received = terminal.ReceivedUntil(Shown(text));
    if (received.ends_with(Shown(text))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the terminal got '" << received << "'";
}

TEST_F(Delivery, AMessageReadsLikeWriteOnTheTerminal) {
    Terminal& alice = sandbox.Login("alice");
    EXPECT_EQ(service.SendNetMessage("alice", "Ping Error gw(10.0.0.1)"), 0u);
    const std::regex form("\r\nMessage from Korvane@" + RegexQuoted(alerts_test::ThisHostName()) +
                          " at [0-2][0-9]:[0-5][0-9] \\.\\.\\.\r\nPing Error gw\\(10\\.0\\.0\\.1\\)\r\n");
    const std::string received = alice.ReceivedUntil(")\r\n");
    EXPECT_TRUE(std::regex_match(received, form)) << received;

    EXPECT_EQ(service.SendNetMessage("alice", "Ping Error \x1b[2Jx\x01(\x7f)"), 0u);
    EXPECT_TRUE(Arrived(alice, "Ping Error ^[[2Jx^A(^?)"));
}

TEST_F(Delivery, ThreeRecipientsTheSecondUnknown) {
    Terminal& alice = sandbox.Login("alice");
    Terminal& carol = sandbox.Login("carol");
    Terminal& bob = sandbox.Login("bob");
    Recipients({{"first", "alice"}, {"second", "nobody"}, {"third", "carol"}});
    service.SendAlerts(turn);
    EXPECT_TRUE(Arrived(alice, "Ping Error gw(10.0.0.1)"));
    EXPECT_TRUE(Arrived(carol, "Ping Error gw(10.0.0.1)"));
    EXPECT_EQ(bob.Received(), "");
    EXPECT_EQ(Log(), LogLine("Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273"));
}

TEST_F(Delivery, ARecipientIsSentToAndLoggedWithoutTheBlanksAroundIt) {
    Terminal& alice = sandbox.Login("alice");
    Recipients({{"ops", " \talice \r\n"}, {"desk", "\x01 nobody\t"}});
    service.SendAlerts(turn);
    EXPECT_TRUE(Arrived(alice, "Ping Error gw(10.0.0.1)"));
    EXPECT_EQ(Log(), LogLine("Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273"));
}

TEST_F(Delivery, AnEmptyListSendsAndWritesNothing) {
    Terminal& alice = sandbox.Login("alice");
    service.SendAlerts(turn);
    EXPECT_EQ(alice.Received(300), "");
    EXPECT_EQ(Log(), "");
}

// Each failed send is one line, in list order; the recipients after a
// failure are still served, and a successful send writes nothing.
TEST_F(Delivery, EachFailedSendIsOneLogLine) {
    Terminal& alice = sandbox.Login("alice");
    sandbox.Login("dave").RefuseMessages();
    sandbox.Login("frank").FillOutput();
    Terminal& carol = sandbox.Login("carol");
    Recipients({{"a", "alice"}, {"d", "dave"}, {"blank", " \t "}, {"n", "nobody"}, {"f", "frank"}, {"c", "carol"}});
    service.SendAlerts(turn);
    EXPECT_TRUE(Arrived(alice, "Ping Error gw(10.0.0.1)"));
    EXPECT_TRUE(Arrived(carol, "Ping Error gw(10.0.0.1)"));
    EXPECT_EQ(Log(),
              LogLine("Error SendMessage. dave The user does not have access to the requested information. Result:5") +
                  LogLine("Error SendMessage.  The parameter is incorrect. Result:87") +
                  LogLine("Error SendMessage. nobody Not Found or Messenger service Not execute. Result:2273") +
                  LogLine("Error SendMessage. frank A general network error. Result:2136"));
}

TEST_F(Delivery, TheTerminalShowsAtMost63Characters) {
    Terminal& alice = sandbox.Login("alice");
    Recipients({{"ops", "alice"}});
    const std::string fits = "Ping Error " + std::string(40, 'h') + "(10.0.0.100)";  // 63
    ASSERT_EQ(fits.size(), 63u);
    turn.Name = std::string(40, 'h');
    service.ICMP->Host = "10.0.0.100";
    service.SendAlerts(turn);
    EXPECT_TRUE(Arrived(alice, fits));

    service.ICMP->Host = "10.0.0.100.example";
    service.SendAlerts(turn);
    EXPECT_TRUE(Arrived(alice, fits.substr(0, 62) + "."));
    EXPECT_EQ(Log(), "");
}

// Every result code of the delivery, one situation each.
TEST_F(Delivery, ResultCodes) {
    sandbox.Login("alice");
    sandbox.Login("dave").RefuseMessages();
    Terminal& erinRefusing = sandbox.Login("erin");
    erinRefusing.RefuseMessages();
    Terminal& erinListening = sandbox.Login("erin");
    sandbox.Login("frank").FillOutput();
    sandbox.ListStale("gone", "pts/4095");
    sandbox.ListEnded("ghost", sandbox.Login("alice").Line());
    sandbox.ListStale("sneak", "../etc/passwd");

    const struct {
        const char* recipient;
        std::uint32_t code;
    } cases[] = {
        {"alice", 0},        // two terminals, both get it
        {"dave", 5},         // mesg n
        {"erin", 0},         // one refuses, the other gets it
        {"", 87},            // no recipient
        {"nobody", 2273},    // no such user logged in
        {"Alice", 2273},     // user names are exact
        {"gone", 2273},      // a utmp line without its terminal
        {"ghost", 2273},     // a session that has ended
        {"sneak", 2273},     // a line outside /dev
        {"frank", 2136},     // the terminal takes nothing more
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(service.SendNetMessage(c.recipient, "Ping Error gw(10.0.0.1)"), c.code)
            << "recipient '" << c.recipient << "'";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_EQ(erinRefusing.Received(), "");
    EXPECT_TRUE(Arrived(erinListening, "Ping Error gw(10.0.0.1)"));
}

TEST_F(Delivery, ThisHostsNameReachesEveryTerminalThatTakesMessages) {
    Terminal& alice = sandbox.Login("alice");
    Terminal& bob = sandbox.Login("bob");
    sandbox.Login("dave").RefuseMessages();
    std::string host = alerts_test::ThisHostName();
    for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(service.SendNetMessage(host, "Ping Error gw(10.0.0.1)"), 0u);
    EXPECT_TRUE(Arrived(alice, "Ping Error gw(10.0.0.1)"));
    EXPECT_TRUE(Arrived(bob, "Ping Error gw(10.0.0.1)"));
}

TEST_F(Delivery, EveryTerminalRefusingGivesAccessDenied) {
    sandbox.Login("alice").RefuseMessages();
    EXPECT_EQ(service.SendNetMessage(alerts_test::ThisHostName(), "x"), 5u);
}

TEST_F(Delivery, NoUtmpFileFindsNobody) {
    ASSERT_EQ(::unlink("/run/utmp"), 0);
    EXPECT_EQ(service.SendNetMessage(alerts_test::ThisHostName(), "x"), 2273u);
}

}  // namespace
