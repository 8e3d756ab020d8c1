// SPDX-License-Identifier: MIT
// The reply handler's verdict on each delivered record, read back from the
// log file it writes.
#include "platform/LocalTime.h"
#include "service/Unit1.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

using service::TKorvane;
using service::TPingTurn;

// Hands made-up reply records to the service's reply handler and reads its verdict from two
// places, the text it adds to the log file and the Failed flag of the turn. SetUp freezes the
// clock, opens a log in a fresh directory and puts a turn in progress; Judge then makes one
// handler call and returns what the log gained. Some tests take the turn away or begin the stop
// first, to see the handler stay silent.
class ICMPReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_TIME, "C");
        // mkdtemp replaces the X characters in place, so this must be a writable array, and Dir is
        // taken from it only after the call.
        char pattern[] = "/tmp/korvane-reply-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        // The frozen moment fixes both the log's file name, Korvane20240131.LOG, and the stamp
        // that Judge strips.
        platform::SetLocalClockForTesting([] { return platform::TLocalDateTime{2024, 1, 31, 10, 20, 30}; });
        Service = std::make_unique<TKorvane>(nullptr);
        Settings.Log.Dir = Dir.string() + "/";
        Service->ApplySettings(Settings);
        Service->ActivityLog().Open();
        Turn.Name = "gw";
        // The handler's verdict lands in this same Turn, so tests can read Failed from the fixture
        // after a call.
        InProgress.emplace(*Service, Turn);
        Service->ICMP->Host = "10.0.0.1";
    }
    void TearDown() override {
        // The turn was built on the service, so it ends before the service goes; the log closes
        // before its directory is removed.
        InProgress.reset();
        Service->ActivityLog().Close();
        Service.reset();
        // The stop's cancel holds for every socket wait of the process.
        TIdIcmpClient::ResetWaitCancel();
        platform::SetLocalClockForTesting({});
        fs::remove_all(Dir);
    }

    // What one call of the handler wrote, without the stamp and line end.
    std::string Judge(const TReplyStatus& status) {
        Turn.Failed = !Turn.Failed;  // the verdict must come from the record
        std::ifstream in(Dir / "Korvane20240131.LOG", std::ios::binary);
        const std::string before{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        Service->ICMPReply(Service->ICMP, status);
        std::ifstream again(Dir / "Korvane20240131.LOG", std::ios::binary);
        std::string after{std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()};
        after.erase(0, before.size());
        const std::string stamp = "2024-01-31 10:20:30 ";
        // Silence is a valid outcome and leaves here, because size() - 2 on an empty string would
        // wrap and make substr throw.
        if (after.empty()) return after;
        EXPECT_EQ(after.substr(0, stamp.size()), stamp);
        EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
        // The stamp's 20 characters in front and the CR LF behind come off, leaving the bare
        // message.
        return after.substr(stamp.size(), after.size() - stamp.size() - 2);
    }

    void LogDetail(bool detail) {
        Settings.LogDetail = detail;
        Service->ApplySettings(Settings);
    }

    fs::path Dir;
    settings::TSettings Settings;
    TPingTurn Turn;
    std::unique_ptr<TKorvane> Service;
    std::optional<TKorvane::TTurnInProgress> InProgress;
};

TReplyStatus Record(std::int32_t bytes, TReplyKind kind, std::uint8_t type, std::int32_t rtt = 3) {
    TReplyStatus r;
    r.ReceivedBytes = bytes;
    r.SourceAddress = "10.0.0.1";
    r.MessageType = type;
    r.Sequence = 5;
    r.RoundTripMs = rtt;
    r.Ttl = 128;
    r.Status = kind;
    return r;
}

// An answer needs kind rkEcho, type 0 and enough bytes: 72 pass and 71 fail. A round trip of 0 ms
// prints as time<10, while 3 and -4 print as they are.
TEST_F(ICMPReplyTest, OnlyAWholeEchoReplyAnswersTheHost) {
    const std::string failure = "Ping Error gw(10.0.0.1) No Reply or Packet Lost.";
    struct Case {
        TReplyStatus status;
        bool answered;
        std::string line;
    };
    const Case cases[] = {
        {Record(72, TReplyKind::rkEcho, 0), true, "gw(10.0.0.1): bytes=72 time=3 ms TTL=128 icmp_seq=5"},
        {Record(72, TReplyKind::rkEcho, 0, 0), true, "gw(10.0.0.1): bytes=72 time<10 ms TTL=128 icmp_seq=5"},
        {Record(1000, TReplyKind::rkEcho, 0, -4), true, "gw(10.0.0.1): bytes=1000 time=-4 ms TTL=128 icmp_seq=5"},
        {Record(71, TReplyKind::rkEcho, 0), false, failure},
        {Record(0, TReplyKind::rkTimedOut, 0, 0), false, failure},
        // A router's word about the host is no answer from the host.
        {Record(100, TReplyKind::rkUnreachable, 3), false, failure},
        {Record(100, TReplyKind::rkTtlExceeded, 11), false, failure},
        {Record(72, TReplyKind::rkEcho, 8), false, failure},
    };
    for (const Case& c : cases) {
        LogDetail(true);
        EXPECT_EQ(Judge(c.status), c.line) << c.line;
        EXPECT_EQ(Turn.Failed, !c.answered) << c.line;
        LogDetail(false);
        // Without detail an answered host leaves no line, but a failure is logged at either level.
        EXPECT_EQ(Judge(c.status), c.answered ? "" : failure) << c.line;
        EXPECT_EQ(Turn.Failed, !c.answered) << c.line;
    }
}

TEST_F(ICMPReplyTest, FailureLineNamesTheConfiguredHostNotTheSender) {
    Service->ICMP->Host = " gw.example ";
    EXPECT_EQ(Judge(Record(56, TReplyKind::rkUnreachable, 3)), "Ping Error gw( gw.example ) No Reply or Packet Lost.");
}

// The client's event between two exchanges has no turn to judge.
TEST_F(ICMPReplyTest, WritesNothingWithoutATurnInProgress) {
    InProgress.reset();
    LogDetail(true);
    EXPECT_EQ(Judge(Record(0, TReplyKind::rkTimedOut, 0)), "");
    EXPECT_EQ(Judge(Record(72, TReplyKind::rkEcho, 0)), "");
    LogDetail(false);
    EXPECT_EQ(Judge(Record(0, TReplyKind::rkTimedOut, 0)), "");
}

TEST_F(ICMPReplyTest, WritesNothingOnceTheStopHasBegun) {
    // The turn is still in progress here, so the silence can come only from the stop.
    Service->BeginStop();
    LogDetail(true);
    EXPECT_EQ(Judge(Record(0, TReplyKind::rkTimedOut, 0)), "");
    EXPECT_EQ(Judge(Record(72, TReplyKind::rkEcho, 0)), "");
}

}  // namespace
