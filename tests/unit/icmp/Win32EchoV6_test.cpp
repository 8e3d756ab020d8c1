// SPDX-License-Identifier: MIT
// The IPv6 path on Winsock 2: an ICMPv6 exchange with ::1 through the
// platform's raw ICMPv6 socket, waited for by the select of the real
// Windows Sockets 1.1 library (wsock32.dll) as the IPv4 exchange is.
#include "icmp/IdException.h"
#include "icmp/IdIcmpClient.h"
#include "icmp/IdIcmpV6Echo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Win32EchoV6, LoopbackAnswersWithTheSequenceSent) {
    TIdIcmpClient client(nullptr);
    client.Host = "::1";
    client.ReceiveTimeout = 5000;
    std::vector<TReplyStatus> delivered;
    client.OnReply = [&](TComponent*, const TReplyStatus& reply) { delivered.push_back(reply); };
    const std::uint16_t sent = client.NextSequence();
    try {
        PingHost(client);
    } catch (const EIdSocketError& e) {
        // Wine (8) makes no IPPROTO_ICMPV6 raw sockets: the exchange takes
        // the error path of a system without them.
        ASSERT_EQ(e.ErrorCode, 10043);
        EXPECT_EQ(e.Message(), "Socket Error # 10043\r\nProtocol not supported.");
        EXPECT_TRUE(delivered.empty());
        GTEST_SKIP() << "no raw ICMPv6 sockets on this system";
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].Status, TReplyKind::rkEcho);
    EXPECT_EQ(delivered[0].MessageType, 0);
    EXPECT_EQ(delivered[0].ReceivedBytes, 92);
    EXPECT_EQ(delivered[0].Sequence, sent);
    EXPECT_EQ(delivered[0].SourceAddress, "::1");
    // The hop limit comes with WSARecvMsg where the system gives it.
    RecordProperty("HopLimit", delivered[0].Ttl);
}

}  // namespace
