// SPDX-License-Identifier: MIT
#include "icmp/IdException.h"
#include "icmp/IdIcmpClient.h"
#include "platform/Ticks.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// An IPv4 datagram as a raw socket delivers it: a 20-byte header (TTL 57,
// source 192.0.2.9) and an ICMP message of the given type.
std::vector<std::uint8_t> Datagram(std::uint8_t type, std::uint16_t sequence, std::uint32_t ticks) {
    // 72 bytes are the 20-byte header and a 52-byte ICMP message. Lengths and checksums stay zero.
    std::vector<std::uint8_t> d(72, 0);
    d[0] = 0x45;
    d[8] = 57;
    d[9] = 1;
    d[12] = 192, d[13] = 0, d[14] = 2, d[15] = 9;
    d[20] = type;
    d[26] = static_cast<std::uint8_t>(sequence);
    d[27] = static_cast<std::uint8_t>(sequence >> 8);
    // The ticks follow the 8-byte ICMP header, least significant byte first: 0x01020304 is stored
    // as 04 03 02 01.
    for (int i = 0; i < 4; ++i) d[28 + i] = static_cast<std::uint8_t>(ticks >> (8 * i));
    return d;
}

// One decoding: count is what the receive is said to have returned and may be less than the size
// of bytes. The error text is read only when status is empty.
struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int32_t count;
    std::optional<TReplyKind> status;  // empty: decoding raises
    const char* error;
    std::uint32_t ticksInReply;         // what the tick bytes up to count hold
};

// The client as if its request had gone to 192.0.2.9, the datagrams' source.
class TSentClient : public TIdIcmpClient {
public:
    using TIdIcmpClient::TIdIcmpClient;
    // Sets the peer without sending anything. BelongingToTheExchange needs it to tell the peer's
    // answers from those of another address.
    void SentTo(const TIdIPv4Bytes& address) { FSentTo = address; }
};

class DecodeReply : public ::testing::Test {
protected:
    TSentClient FClient{nullptr};
    // Grows with each delivery, so a test that decodes repeatedly has to clear it before it
    // counts.
    std::vector<TReplyStatus> FDelivered;

    void SetUp() override {
        FClient.SentTo({192, 0, 2, 9});
        FClient.OnReply = [this](TComponent* sender, const TReplyStatus& reply) {
            EXPECT_EQ(sender, &FClient);
            FDelivered.push_back(reply);
        };
    }

    void Load(const std::vector<std::uint8_t>& bytes, std::int32_t count) {
        // The writes below must land in the client's own buffer, because DecodeReply is given only
        // a count and reads the bytes from there.
        auto buffer = FClient.ReplyBuffer();
        std::fill(buffer.begin(), buffer.end(), 0);
        // Beyond count the buffer stays cleared, as after a receive.
        std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), count), buffer.begin());
    }
};

TEST_F(DecodeReply, Table) {
    // Four different bytes, so that a count ending inside the ticks shows which of them were used:
    // count 30 covers 04 03 and gives 0x0304.
    const std::uint32_t ticks = 0x01020304;
    // With H = 8 the ICMP message starts at byte 8, so a count of 16 already covers its 8-byte
    // header. The sequence then comes from bytes 14 and 15, which are part of the source address:
    // 2 | 9 << 8 = 2306.
    auto shortHeader = Datagram(0, 7, ticks);
    shortHeader[0] = 0x42;  // H = 8: the ICMP type is byte 8, the TTL byte
    shortHeader[8] = 0;
    auto noHeader = Datagram(0, 7, ticks);
    noHeader[0] = 0x40;  // H = 0: the type is 0x40 itself
    // Count 28 is the smallest that decodes with a 20-byte header: 20 + 8 bytes of ICMP header.
    // Tick bytes beyond the count read as zero.
    const DecodeCase cases[] = {
        {"count 27", Datagram(0, 7, ticks), 27, std::nullopt, "Not enough bytes received", 0},
        {"count 28", Datagram(0, 7, ticks), 28, TReplyKind::rkEcho, nullptr, 0},
        {"count 29", Datagram(0, 7, ticks), 29, TReplyKind::rkEcho, nullptr, 0x04},
        {"count 30", Datagram(0, 7, ticks), 30, TReplyKind::rkEcho, nullptr, 0x0304},
        {"count 31", Datagram(0, 7, ticks), 31, TReplyKind::rkEcho, nullptr, 0x020304},
        {"echo reply", Datagram(0, 7, ticks), 72, TReplyKind::rkEcho, nullptr, ticks},
        {"echo request", Datagram(8, 7, ticks), 72, TReplyKind::rkEcho, nullptr, ticks},
        {"unreachable", Datagram(3, 7, ticks), 72, TReplyKind::rkUnreachable, nullptr, ticks},
        {"time exceeded", Datagram(11, 7, ticks), 72, TReplyKind::rkTtlExceeded, nullptr, ticks},
        {"other type", Datagram(5, 7, ticks), 72, std::nullopt, "Non-echo type response received", 0},
        {"header length 2", shortHeader, 16, TReplyKind::rkEcho, nullptr, 0},
        {"header length 0", noHeader, 72, std::nullopt, "Non-echo type response received", 0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FDelivered.clear();
        Load(c.bytes, c.count);
        TReplyStatus reply;
        // A decoding that raises must not call the handler, yet it leaves rkError in the caller's
        // record.
        if (!c.status) {
            try {
                FClient.DecodeReply(c.count, reply);
                ADD_FAILURE() << "no exception";
            } catch (const EIdIcmpException& e) {
                EXPECT_EQ(e.Message(), c.error);
            }
            EXPECT_TRUE(FDelivered.empty());
            EXPECT_EQ(reply.Status, TReplyKind::rkError);
            continue;
        }
        // The clock is read on both sides of the call, so the tick that the decoding uses lies
        // between the two values.
        const std::uint32_t before = platform::GetTickCount();
        FClient.DecodeReply(c.count, reply);
        const std::uint32_t after = platform::GetTickCount();
        // Stops here on a wrong count, since the next line indexes the first element.
        ASSERT_EQ(FDelivered.size(), 1u);
        EXPECT_EQ(FDelivered[0], reply);
        EXPECT_EQ(reply.Status, *c.status);
        EXPECT_EQ(reply.ReceivedBytes, c.count);
        EXPECT_EQ(reply.SourceAddress, "192.0.2.9");
        EXPECT_EQ(reply.MessageType, c.bytes[4 * (c.bytes[0] & 0x0F)]);
        const std::int32_t h = 4 * (c.bytes[0] & 0x0F);
        EXPECT_EQ(reply.Sequence, c.bytes[h + 6] | (c.bytes[h + 7] << 8));
        EXPECT_EQ(reply.Ttl, c.bytes[8]);
        if (h == 20) {
            const auto trip = static_cast<std::uint32_t>(reply.RoundTripMs);
            // The subtraction is unsigned and wraps, so the bounds also hold when the ticks in the
            // packet exceed the clock: at tick 1000, 1000 - 16909060 becomes 4278059236.
            EXPECT_GE(trip, before - c.ticksInReply);
            EXPECT_LE(trip, after - c.ticksInReply);
        }
    }
}

TEST_F(DecodeReply, TimeOutRecord) {
    for (int i = 0; i < 3; ++i) FClient.BuildEchoRequest();
    TReplyStatus reply;
    // A count of 0 stands for a wait that ended with nothing received. The record then carries the
    // next sequence number: the three requests used 0, 1 and 2, so it says 3.
    FClient.DecodeReply(0, reply);
    const TReplyStatus expected{0, "0.0.0.0", 0, 3, 0, 0, TReplyKind::rkTimedOut};
    EXPECT_EQ(reply, expected);
    ASSERT_EQ(FDelivered.size(), 1u);
    EXPECT_EQ(FDelivered[0], expected);
}

TEST_F(DecodeReply, NoHandlerIsNoFault) {
    // The handler is optional: the decoding must check for an empty one before calling it, and
    // still fill the record.
    FClient.OnReply = nullptr;
    Load(Datagram(0, 1, 0), 72);
    TReplyStatus reply;
    FClient.DecodeReply(72, reply);
    EXPECT_EQ(reply.Status, TReplyKind::rkEcho);
}

// Which datagrams answer the request last built (identifier 0x0201,
// sequence 0x0403 on the wire as 01 02 03 04).
TEST_F(DecodeReply, BelongingToTheExchange) {
    // Each build uses up one number, starting from 0, so after 1027 (0x0403) builds the next
    // request carries 0x0403.
    for (int i = 0; i < 0x0403; ++i) FClient.BuildEchoRequest();
    FClient.BuildEchoRequest(0x0201, 1000);
    const auto request = FClient.Request();
    const auto reply = [](std::uint8_t type, std::uint16_t id, std::uint16_t seq) {
        auto d = Datagram(type, seq, 0);
        d[24] = static_cast<std::uint8_t>(id);
        d[25] = static_cast<std::uint8_t>(id >> 8);
        return d;
    };
    // An error message quoting an IP header (protocol given) and the start
    // of the datagram it is about.
    const auto quoting = [&](std::uint8_t type, std::uint8_t protocol, std::vector<std::uint8_t> quoted,
                             std::uint8_t to = 9) {
        auto d = Datagram(type, 0, 0);
        // Keeps the outer IP header and the 8-byte error header only. The quoted IP header then
        // starts at byte 28 and the quoted message at byte 48.
        d.resize(28);
        d[12] = 198, d[13] = 51, d[14] = 100, d[15] = 1;  // a router
        std::vector<std::uint8_t> ip(20, 0);
        ip[0] = 0x45;
        ip[9] = protocol;
        // The quoted destination decides whether the error concerns our peer. The sender of the
        // error is a router, so its address cannot be compared with the peer's.
        ip[16] = 192, ip[17] = 0, ip[18] = 2, ip[19] = to;
        d.insert(d.end(), ip.begin(), ip.end());
        d.insert(d.end(), quoted.begin(), quoted.end());
        return d;
    };
    const std::vector<std::uint8_t> ours(request.begin(), request.end());
    auto othersRequest = ours;
    // Flips the low identifier byte, 0x01 to 0xFE, and leaves the sequence alone.
    othersRequest[4] ^= 0xFF;
    // Eight quoted bytes are just enough, as the sequence fills bytes 6 and 7. With seven its high
    // byte is missing, and the error must not be taken for ours.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool belongs;
    } cases[] = {
        {"our echo reply", reply(0, 0x0201, 0x0403), true},
        {"our numbers from another address", [&] {
             auto d = reply(0, 0x0201, 0x0403);
             d[15] = 10;
             return d;
         }(), false},
        {"unreachable quoting ours to another address", quoting(3, 1, ours, 10), false},
        {"another identifier", reply(0, 0x0202, 0x0403), false},
        {"an earlier sequence", reply(0, 0x0201, 0x0402), false},
        {"our own request", reply(8, 0x0201, 0x0403), false},
        {"other type", reply(5, 0x0201, 0x0403), false},
        {"unreachable quoting ours", quoting(3, 1, ours), true},
        {"time exceeded quoting ours", quoting(11, 1, ours), true},
        {"unreachable quoting only 8 bytes", quoting(3, 1, {ours.begin(), ours.begin() + 8}), true},
        {"unreachable quoting 7 bytes", quoting(3, 1, {ours.begin(), ours.begin() + 7}), false},
        {"unreachable quoting another", quoting(3, 1, othersRequest), false},
        {"unreachable quoting UDP", quoting(3, 17, ours), false},
        {"parameter problem quoting ours", quoting(12, 1, ours), false},
    };
    for (const auto& c : cases) {
        // The whole datagram counts as received, so the short quotes end where the count ends.
        Load(c.bytes, static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_EQ(FClient.ReplyBelongsToRequest(static_cast<std::int32_t>(c.bytes.size())), c.belongs) << c.name;
    }
}

}  // namespace
