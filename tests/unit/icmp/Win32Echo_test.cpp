// SPDX-License-Identifier: MIT
// The echo client on the real Windows Sockets library (wsock32.dll, looked
// up entry point by entry point): a raw ICMP exchange with 127.0.0.1. The
// cancel of a wait is tested on the binding (SocketHandle_test), which runs
// here on the same library.
#include "icmp/IdIcmpClient.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Win32Echo, LoopbackAnswersWithTheSequenceSent) {
    TIdIcmpClient client(nullptr);
    client.Host = "127.0.0.1";
    client.ReceiveTimeout = 5000;
    std::vector<TReplyStatus> delivered;
    client.OnReply = [&](TComponent*, const TReplyStatus& reply) { delivered.push_back(reply); };
    const std::uint16_t sent = client.NextSequence();
    client.Ping();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].Status, TReplyKind::rkEcho);
    EXPECT_EQ(delivered[0].ReceivedBytes, 72);
    EXPECT_EQ(delivered[0].Sequence, sent);
    EXPECT_EQ(delivered[0].SourceAddress, "127.0.0.1");
    EXPECT_GT(delivered[0].Ttl, 0);
}

}  // namespace
