// SPDX-License-Identifier: MIT
#include "icmp/EchoPacket.h"
#include "icmp/IdIcmpClient.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Checks the bytes of the echo requests that TIdIcmpClient builds, the starting values of the
// clients, and how an ICMP error is matched to the request it quotes. The checksum is verified
// independently: this sum adds big-endian 16-bit words and folds the carries back in, and a
// message that holds its correct checksum gives 0xFFFF. The last test works on the free packet
// functions alone, without a client or a socket.
std::uint32_t OnesComplementSum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    // Takes whole pairs, so the span must have an even length.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
    while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
    return sum;
}

TEST(EchoRequest, LayoutOfTheExample) {
    TIdIcmpClient client(nullptr);
    // Brings the sequence to 258 (0x0102), whose two bytes differ, so a swapped byte order would
    // show as 01 02 instead of 02 01.
    for (int i = 0; i < 258; ++i) client.BuildEchoRequest();
    ASSERT_EQ(client.NextSequence(), 258);
    client.BuildEchoRequest(0x7A0201, 772);  // only the low 16 bits (513) count
    const auto request = client.Request();
    ASSERT_EQ(request.size(), 52u);
    // The checksum bytes are copied from the request itself, as the sum below verifies them.
    // Identifier 0x0201 gives 01 02, and ticks 772 (0x0304) give 04 03 00 00.
    std::vector<std::uint8_t> expected = {0x08, 0x00, request[2], request[3], 0x01, 0x02, 0x02, 0x01,
                                          0x04, 0x03, 0x00, 0x00};
    expected.resize(20, 0x00);
    expected.resize(52, 0x45);
    EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.end()), expected);
    EXPECT_EQ(client.NextSequence(), 259);
    EXPECT_EQ(OnesComplementSum(request), 0xFFFFu);
    EXPECT_EQ(client.EchoChecksum(), 0);  // over a buffer that holds its checksum
}

TEST(EchoRequest, EveryRequestChecksumsAndTheSequenceWraps) {
    TIdIcmpClient client(nullptr);
    // Runs through the whole 16-bit sequence range once while identifier and ticks vary. The
    // unsigned products may wrap.
    for (std::uint32_t i = 0; i < 65536; ++i) {
        client.BuildEchoRequest(i * 7919u, i * 104729u);
        const auto request = client.Request();
        ASSERT_EQ(OnesComplementSum(request), 0xFFFFu) << i;
        ASSERT_EQ(request[6] | (request[7] << 8), static_cast<int>(i));
    }
    EXPECT_EQ(client.NextSequence(), 0);
    client.BuildEchoRequest();
    EXPECT_EQ(client.Request()[6], 0);
    EXPECT_EQ(client.Request()[7], 0);
}

TEST(EchoRequest, DefaultsOfTheClient) {
    TIdIcmpClient client(nullptr);
    EXPECT_EQ(client.BufferSize(), 8192);
    EXPECT_EQ(client.Host, "");
    EXPECT_EQ(client.Port, 0);
    EXPECT_EQ(client.Protocol, 1);
    EXPECT_EQ(client.ReceiveTimeout, 5000);
    EXPECT_FALSE(client.OnReply);
    // No request exists until the first build.
    EXPECT_EQ(client.RequestSize(), 0);
    EXPECT_EQ(client.NextSequence(), 0);
    EXPECT_EQ(client.LastReply(), TReplyStatus{});
    TIdRawClient raw(nullptr);
    EXPECT_EQ(raw.Protocol, 255);
    EXPECT_EQ(raw.ReceiveTimeout, 0);
    raw.SetBufferSize(100);
    EXPECT_EQ(raw.BufferSize(), 100);
}

// An IPv4 host-unreachable from a router that quotes the request's IP header
// and its first 8 bytes only, as RFC 792 asks: no cookie, but the quoted
// checksum tells two exchanges of the same identifier and sequence apart.
TEST(EchoRequest, AnErrorQuotingEightBytesIsTiedToItsExchangeByTheChecksum) {
    // The two requests differ only in one cookie byte, beyond the 8 bytes an error quotes. The
    // checksum covers the cookie, so it differs as well.
    const auto request = [](std::uint8_t count) {
        std::array<std::uint8_t, 52> bytes{};
        WriteEchoRequest(bytes, 52, 0x1234, 7, 1000);
        WriteEchoCookie(bytes, 52, {1, 2, 3, 4, count, 0, 0, 0});
        return bytes;
    };
    const auto unreachable = [](const std::array<std::uint8_t, 52>& sent) {
        std::vector<std::uint8_t> error(20 + 8 + 20 + 8, 0);
        error[0] = 0x45;
        error[9] = 1;
        error[20] = 3;  // destination unreachable
        error[21] = 1;  // host
        error[28] = 0x45;
        error[28 + 9] = 1;
        const std::array<std::uint8_t, 4> peer{192, 0, 2, 9};
        std::copy(peer.begin(), peer.end(), error.begin() + 28 + 16);
        // The quoted message starts at 20 + 8 + 20 = 48, and the error ends after its first 8
        // bytes.
        std::copy_n(sent.begin(), 8, error.begin() + 48);
        return error;
    };
    const auto first = request(1), second = request(2);
    // Equal keys are the premise: they cannot separate the two exchanges, so the checksum has to.
    ASSERT_EQ(EchoKeyOf(first), EchoKeyOf(second));
    const std::vector<std::uint8_t> error = unreachable(first);
    EXPECT_FALSE(AnsweredCookie(error));
    const auto quoted = QuotedChecksum(error);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(*quoted, (std::array<std::uint8_t, 2>{first[2], first[3]}));
    EXPECT_NE(*quoted, (std::array<std::uint8_t, 2>{second[2], second[3]}));
    // An echo reply carries its own checksum, not the request's.
    std::vector<std::uint8_t> reply(20 + 52, 0);
    reply[0] = 0x45;
    std::copy(first.begin(), first.end(), reply.begin() + 20);
    reply[20] = 0;
    EXPECT_FALSE(QuotedChecksum(reply));
}

}  // namespace
