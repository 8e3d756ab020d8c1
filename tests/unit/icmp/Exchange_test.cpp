// SPDX-License-Identifier: MIT
// Real echo exchanges on raw sockets: with 127.0.0.1, and with test hosts in
// network namespaces that each test makes and removes.
#include "IcmpTestSupport.h"
#include "icmp/IdException.h"
#include "icmp/IdIcmpClient.h"
#include "icmp/IdIcmpEchoSocket.h"
#include "platform/PacketStamps.h"
#include "platform/Ticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using icmptest::TTestNetwork;
using Clock = std::chrono::steady_clock;

// Fixture for exchanges that need raw sockets. A skip in SetUp keeps the test body from running,
// but TearDown still runs.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        if (!icmptest::IsRoot()) GTEST_SKIP() << "raw sockets need root";
    }
    // The cancel state belongs to the client class, not to one client, so a test that calls
    // CancelWait would end the waits of every later test in this process if it were not reset
    // here.
    void TearDown() override { TIdIcmpClient::ResetWaitCancel(); }

    // A client that records what it delivers.
    struct TRecordingClient {
        // The reply handler captures this, so a recorder must stay where it was constructed for as
        // long as the client can deliver.
        TIdIcmpClient Client{nullptr};
        std::vector<TReplyStatus> Delivered;
        TRecordingClient(const std::string& host, std::int32_t timeout) {
            Client.Host = host;
            Client.ReceiveTimeout = timeout;
            Client.OnReply = [this](TComponent*, const TReplyStatus& reply) { Delivered.push_back(reply); };
        }
        // Clearing first makes the count cover this exchange alone: one Ping must call the handler
        // once, time-out included, and LastReply must equal what the handler was given.
        TReplyStatus PingOnce() {
            Delivered.clear();
            Client.Ping();
            EXPECT_EQ(Delivered.size(), 1u);
            EXPECT_EQ(Client.LastReply(), Delivered.back());
            return Client.LastReply();
        }
    };

    // The identifier is the low 16 bits of the process id: process 70000 (0x11170) gives 0x1170.
    // Tests use it to recognise or forge this client's messages.
    static std::uint16_t OwnIdentifier() { return platform::GetCurrentProcessId() & 0xFFFF; }
};

TEST_F(Exchange, LoopbackAnswersWithTheSequenceSent) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TRecordingClient c(host, 5000);
        // Read before the ping, because building a request moves the counter on; afterwards
        // NextSequence would be one ahead of the number sent.
        const std::uint16_t sent = c.Client.NextSequence();
        // This client's own request loops back too and is passed over.
        const TReplyStatus reply = c.PingOnce();
        EXPECT_EQ(reply.Status, TReplyKind::rkEcho);
        EXPECT_EQ(reply.ReceivedBytes, 72);
        EXPECT_EQ(reply.MessageType, 0);
        EXPECT_EQ(reply.Sequence, sent);
        EXPECT_EQ(reply.SourceAddress, "127.0.0.1");
        EXPECT_GT(reply.Ttl, 0);
        EXPECT_GE(reply.RoundTripMs, 0);
        EXPECT_LT(reply.RoundTripMs, 5000);
    }
}

TEST_F(Exchange, StaleReplyOfAnEarlierExchangeIsPassedOver) {
    TRecordingClient c("127.0.0.1", 5000);
    // An exchange broken off after the send leaves its reply in the open socket.
    c.Client.BuildEchoRequest();
    c.Client.SendRequest();
    // Building the abandoned request used up one number, so the reply already waiting in the
    // socket carries sent - 1. Only its sequence tells it from the reply to the next ping, as
    // address and identifier are the same.
    const std::uint16_t sent = c.Client.NextSequence();
    const TReplyStatus reply = c.PingOnce();
    EXPECT_EQ(reply.Status, TReplyKind::rkEcho);
    EXPECT_EQ(reply.Sequence, sent);
}

TEST_F(Exchange, HandlerExceptionLeavesLastReplyAndSocket) {
    TRecordingClient c("127.0.0.1", 5000);
    const TReplyStatus first = c.PingOnce();
    c.Client.OnReply = [](TComponent*, const TReplyStatus&) { throw std::runtime_error("handler failed"); };
    // The exception must come out of Ping itself, and LastReply must still hold the first
    // exchange, not the one whose handler failed.
    EXPECT_THROW(c.Client.Ping(), std::runtime_error);
    EXPECT_EQ(c.Client.LastReply(), first);
    c.Client.OnReply = nullptr;
    const std::uint16_t sent = c.Client.NextSequence();
    // Ping is called directly because PingOnce counts on the recording handler, which this test
    // has replaced. With no handler the result is still found in LastReply.
    c.Client.Ping();
    EXPECT_EQ(c.Client.LastReply().Sequence, sent);
    EXPECT_EQ(c.Client.LastReply().ReceivedBytes, 72);
}

// The requests leave from a socket of the client's own that receives
// nothing; their send stamps wait on its error queue. The stamp taken is the
// one of the request asked for (its checksum aside, which the system fills
// in for ICMPv6), whatever stamps of earlier requests lie before it.
TEST_F(Exchange, SendStampIsTheRequestsOwn) {
    TIdIcmpClient client(nullptr);
    TIdIcmpEchoSocket* sender = client.StampedSender();
    ASSERT_NE(sender, nullptr);
    // Asking again returns the same sender, so stamps of earlier requests stay on one error queue.
    EXPECT_EQ(client.StampedSender(), sender);
    std::vector<std::vector<std::uint8_t>> requests;
    // These two readings of the packet clock bracket all three sends, so a stamp outside them
    // would come from another clock or another packet.
    const std::optional<std::int64_t> before = platform::PacketClockNow();
    for (int i = 0; i < 3; ++i) {
        client.BuildEchoRequest();
        // A copy is kept of each request because the next build changes what client.Request()
        // holds.
        requests.emplace_back(client.Request().begin(), client.Request().end());
        sender->Send("127.0.0.1", client.Request());
    }
    const std::optional<std::int64_t> after = platform::PacketClockNow();
    std::vector<std::uint8_t> third = requests[2];
    // Bytes 2 and 3 are the ICMP checksum. Flipping them shows that the search does not compare
    // them.
    third[2] ^= 0xFF;
    third[3] ^= 0xFF;
    const std::optional<std::int64_t> stamp = TIdIcmpClient::SendStampOf(sender->Handle(), third);
    ASSERT_TRUE(stamp && before && after);
    EXPECT_GE(*stamp, *before);
    EXPECT_LE(*stamp, *after);
    // The two before it were passed over and are gone; a request never sent has none.
    EXPECT_FALSE(TIdIcmpClient::SendStampOf(sender->Handle(), requests[0]));
    // Byte 10 lies behind the 8-byte ICMP header, in the payload. With it changed, the bytes match
    // no request that was sent.
    third[10] ^= 0xFF;
    EXPECT_FALSE(TIdIcmpClient::SendStampOf(sender->Handle(), third));
}

// An exchange's round trip runs from that stamp to the reply's receive stamp.
TEST_F(Exchange, RoundTripIsBetweenTheSystemsStamps) {
    TRecordingClient c("127.0.0.1", 1000);
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        c.Client.Ping();
        // The clock was started before Ping, so this span holds the whole exchange and is an upper
        // bound for the stamped round trip, whatever the load on the machine.
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        ASSERT_TRUE(c.Client.RoundTripUs());
        EXPECT_LE(*c.Client.RoundTripUs(), spent);
        // The milliseconds are the microseconds cut down, not rounded: 1999 us is reported as 1
        // ms.
        EXPECT_EQ(c.Delivered.back().RoundTripMs, *c.Client.RoundTripUs() / 1000);
    }
    EXPECT_NE(c.Client.StampedSender(), nullptr);
}

TEST_F(Exchange, RequestLeavesWithTimeToLive128) {
    // A raw socket of the test's own sees the request as it crosses loopback.
    const int sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    // The sniffer must be open before the first ping, since a raw socket receives only what
    // arrives after it was created.
    ASSERT_GE(sniffer, 0);
    TRecordingClient c("127.0.0.1", 5000);
    // The second round checks that the value holds for later requests too, not just for the first.
    for (int exchange = 0; exchange < 2; ++exchange) {
        const std::uint16_t sent = c.Client.NextSequence();
        EXPECT_EQ(c.PingOnce().Status, TReplyKind::rkEcho);
        int ttl = -1;
        std::uint8_t datagram[1024];
        // Replies and other ICMP traffic reach this socket as well, so it reads on until the
        // request is found or 2 seconds pass with nothing to read. In that case ttl stays -1 and
        // the check below fails.
        for (pollfd wait{sniffer, POLLIN, 0}; ttl < 0 && ::poll(&wait, 1, 2000) == 1;) {
            const ssize_t got = ::recv(sniffer, datagram, sizeof datagram, 0);
            // The low four bits of the first byte give the IP header length in 32-bit words: 0x45
            // gives 4 * 5 = 20 bytes, and the ICMP message starts there.
            const int h = 4 * (datagram[0] & 0x0F);
            // Type 8 is an echo request. Identifier and sequence are read low byte first, as the
            // client writes them: bytes 4B 76 are 0x764B.
            if (got >= h + 8 && datagram[h] == 8 && (datagram[h + 4] | datagram[h + 5] << 8) == OwnIdentifier() &&
                (datagram[h + 6] | datagram[h + 7] << 8) == sent) {
                // Byte 8 of the IPv4 header is the time to live; loopback does not lower it, so
                // this is the value sent.
                ttl = datagram[8];
            }
        }
        EXPECT_EQ(ttl, 128) << "exchange " << exchange;
    }
    ::close(sniffer);
}

class NamespaceExchange : public Exchange {
protected:
    void SetUp() override {
        Exchange::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before namespaces are made without root.
        if (!IsSkipped()) FNetwork = std::make_unique<TTestNetwork>();
    }
    // Also runs after a skip, when FNetwork is null and the reset does nothing.
    void TearDown() override {
        FNetwork.reset();
        Exchange::TearDown();
    }
    void InClient(const std::function<void()>& fn) { icmptest::RunInNamespace(FNetwork->ClientNs, fn); }

    std::unique_ptr<TTestNetwork> FNetwork;
};

TEST_F(NamespaceExchange, SilentHostTimesOut) {
    InClient([] {
        TRecordingClient c(TTestNetwork::PeerAddress, 300);
        for (int i = 0; i < 2; ++i) {
            const std::uint16_t sent = c.Client.NextSequence();
            const TReplyStatus reply = c.PingOnce();
            // A time-out record carries the number after the one sent, for example 6 when request
            // 5 got no answer. The cast keeps it in 16 bits, so 65535 is followed by 0.
            const TReplyStatus expected{0, "0.0.0.0", 0, static_cast<std::uint16_t>(sent + 1), 0, 0,
                                        TReplyKind::rkTimedOut};
            EXPECT_EQ(reply, expected);
        }
    });
}

TEST_F(NamespaceExchange, AbsentHostIsReportedUnreachable) {
    InClient([] {
        // The local stack answers after its neighbour discovery gives up (about 3 s).
        TRecordingClient c(TTestNetwork::AbsentAddress, 20000);
        const std::uint16_t sent = c.Client.NextSequence();
        const TReplyStatus reply = c.PingOnce();
        EXPECT_EQ(reply.Status, TReplyKind::rkUnreachable);
        EXPECT_EQ(reply.MessageType, 3);
        EXPECT_EQ(reply.SourceAddress, TTestNetwork::ClientAddress);
        // The least an error can hold: outer IP header 20, ICMP header 8, quoted IP header 20 and
        // the first 8 bytes of the request, 56 in all.
        EXPECT_GE(reply.ReceivedBytes, 20 + 8 + 20 + 8);
        EXPECT_NE(reply.Sequence, sent + 1);  // not a time-out record
    });
}

TEST_F(NamespaceExchange, RefusedRoutesRaiseTheSocketError) {
    InClient([] {
        // Each kind of route makes the send fail with its own system error, which is expected as
        // the Winsock number and text: a host without a route gives 10065, not the errno of the
        // platform.
        const struct {
            const char* address;
            int error;
            const char* message;
        } cases[] = {
            {TTestNetwork::UnreachableAddress, 10065, "Socket Error # 10065\r\nNo route to host."},
            {TTestNetwork::BlackholeAddress, 10022, "Socket Error # 10022\r\nInvalid argument."},
            {TTestNetwork::ProhibitedAddress, 10013, "Socket Error # 10013\r\nAccess denied."},
        };
        for (const auto& route : cases) {
            TRecordingClient c(route.address, 300);
            try {
                c.Client.Ping();
                // Without this a Ping that returned normally would pass unnoticed.
                ADD_FAILURE() << "no exception for " << route.address;
            } catch (const EIdSocketError& e) {
                EXPECT_EQ(e.ErrorCode, route.error);
                EXPECT_EQ(e.Message(), route.message);
            }
            // A send that fails is no exchange: the handler is not called and LastReply keeps its
            // default value.
            EXPECT_TRUE(c.Delivered.empty());
            EXPECT_EQ(c.Client.LastReply(), TReplyStatus{});
        }
    });
}

TEST_F(NamespaceExchange, ForeignTrafficIsPassedOver) {
    InClient([] {
        for (const bool answered : {false, true}) {
            SCOPED_TRACE(answered ? "answered at last" : "never answered");
            TRecordingClient c(TTestNetwork::PeerAddress, 500);
            // Build, send and wait are called one by one instead of Ping, so that the forged
            // messages can be queued between the request and the wait.
            c.Client.BuildEchoRequest();
            c.Client.SendRequest();  // the socket is open from here on
            // The build has already moved the counter on, so the number sent is one less; the cast
            // turns 0 - 1 into 65535.
            const auto sent = static_cast<std::uint16_t>(c.Client.NextSequence() - 1);
            const std::uint16_t id = OwnIdentifier();
            auto unrelatedError = icmptest::IcmpMessage(3, 0, 0, 8);
            const auto quotedOther = icmptest::IcmpMessage(8, id ^ 0x5A5A, sent);
            std::vector<std::uint8_t> ip(20, 0);
            // 0x45 is version 4 with a 20-byte header, and protocol 1 is ICMP. The error is thus
            // well formed and differs from one about our request in the quoted identifier.
            ip[0] = 0x45, ip[9] = 1;
            unrelatedError.insert(unrelatedError.end(), ip.begin(), ip.end());
            unrelatedError.insert(unrelatedError.end(), quotedOther.begin(), quotedOther.begin() + 8);
            // An identifier XORed with a nonzero constant never equals the original, so those
            // messages are foreign whatever the process id is.
            for (const auto& foreign : {
                     icmptest::IcmpMessage(0, id ^ 0x5A5A, sent),            // another process's reply
                     icmptest::IcmpMessage(0, id, sent - 1),                  // an earlier exchange's
                     icmptest::IcmpMessage(8, id ^ 0x5A5A, sent),             // a request to this host
                     icmptest::IcmpMessage(13, id, sent),                     // a time-stamp request
                     unrelatedError,                                          // an error about other traffic
                     icmptest::IcmpMessage(0, id, sent),  // our numbers, but not from the host asked
                 }) {
                icmptest::SendRawIcmp(TTestNetwork::ClientAddress, foreign);
            }
            if (answered) {
                // The peer stays silent by itself, so its answer is forged with its address as
                // source. It is queued last, so the wait has to get past all the foreign messages
                // first.
                icmptest::SendRawIcmpFrom(TTestNetwork::PeerAddress, TTestNetwork::ClientAddress,
                                          icmptest::IcmpMessage(0, id, sent));
            }
            c.Client.WaitForReply();
            const TReplyStatus reply = c.Client.LastReply();
            if (answered) {
                EXPECT_EQ(reply.Status, TReplyKind::rkEcho);
                EXPECT_EQ(reply.Sequence, sent);
                EXPECT_EQ(reply.ReceivedBytes, 72);
                EXPECT_EQ(reply.SourceAddress, TTestNetwork::PeerAddress);
            } else {
                EXPECT_EQ(reply.Status, TReplyKind::rkTimedOut);
                EXPECT_EQ(reply.ReceivedBytes, 0);
            }
        }
    });
}

// Only this test's traffic moves in its namespace, so "nothing queued" holds.
TEST_F(NamespaceExchange, ZeroTimeOutTakesOnlyWhatIsQueued) {
    InClient([] {
        TRecordingClient c(TTestNetwork::PeerAddress, 0);
        EXPECT_EQ(c.PingOnce().Status, TReplyKind::rkTimedOut);

        c.Client.Host = TTestNetwork::ClientAddress;  // answered by this namespace's own stack
        c.Client.BuildEchoRequest();
        c.Client.SendRequest();
        // Waits without limit until something is readable. The pause after it gives the rest of
        // the exchange time to arrive, since the wait below takes only what is already queued.
        EXPECT_TRUE(c.Client.Binding().WaitReadable(-2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.Client.WaitForReply();
        EXPECT_EQ(c.Client.LastReply().Status, TReplyKind::rkEcho);
        EXPECT_EQ(c.Client.LastReply().Sequence, c.Client.NextSequence() - 1);
        // The wait has left nothing behind in the socket.
        EXPECT_FALSE(c.Client.Binding().WaitReadable(0));
        c.Client.Binding().CloseSocket();
    });
}

TEST_F(NamespaceExchange, CancelEndsAnUnlimitedWait) {
    TReplyStatus reply;
    // Declared outside the lambda, like reply, because it is joined after the namespace call has
    // returned.
    std::thread canceller;
    InClient([&] {
        // A time-out of -2 means no limit, and the peer never answers, so only the cancel can end
        // this ping.
        TRecordingClient c(TTestNetwork::PeerAddress, -2);
        canceller = std::thread([&c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            c.Client.CancelWait();
        });
        reply = c.PingOnce();
        // Later waits end at once as well.
        c.Client.ReceiveTimeout = 60000;
        const auto start = Clock::now();
        EXPECT_EQ(c.PingOnce().Status, TReplyKind::rkTimedOut);
        // The limit of 10 seconds is far below the 60 set above, so passing shows that the earlier
        // cancel ended this wait and not its time-out.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    });
    canceller.join();
    // A cancelled wait is reported in the same way as one that ran out of time.
    EXPECT_EQ(reply.Status, TReplyKind::rkTimedOut);
}

}  // namespace
