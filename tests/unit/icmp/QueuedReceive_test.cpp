// SPDX-License-Identifier: MIT
// Taking a queued datagram without a wait, on real UDP sockets on loopback.
#include "icmp/IdComponent.h"
#include "icmp/IdException.h"
#include "icmp/IdSocketHandle.h"
#include "icmp/IdStack.h"
#include "platform/SocketWaitCancel.h"
#include "platform/posix/Wsock32Internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::int32_t Udp = 17;

class QueuedReceive : public ::testing::Test {
protected:
    TIdComponent FHolder{nullptr};
    TIdSocketHandle FBinding;
    sockaddr_in FAddress{};
    int FSender = -1;

    void SetUp() override {
        FBinding.AllocateSocket(ws::SockDgram, Udp);
        const int fd = static_cast<int>(FBinding.SysSocket());
        FAddress.sin_family = AF_INET;
        FAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof FAddress;
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&FAddress), sizeof FAddress), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&FAddress), &length), 0);
        FSender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(FSender, 0);
    }

    void TearDown() override {
        if (FSender >= 0) close(FSender);
        platform::ResetSocketWaitCancel();
    }

    // Sent on loopback: queued on the binding's socket before sendto returns.
    void Send(const std::string& datagram) {
        ASSERT_EQ(sendto(FSender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&FAddress),
                         sizeof FAddress),
                  static_cast<ssize_t>(datagram.size()));
    }
};

TEST_F(QueuedReceive, NothingQueuedLeavesTheLastErrorAlone) {
    wsock32::SetLastError(10054);
    char buffer[16];
    EXPECT_FALSE(FBinding.ReceiveQueued(buffer, sizeof buffer).has_value());
    EXPECT_EQ(GlobalStack->SysLastError(), 10054);
}

TEST_F(QueuedReceive, TakesWhatRecvWouldGive) {
    char buffer[8] = {};
    Send("hello");
    EXPECT_EQ(FBinding.ReceiveQueued(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Longer than the buffer: its first bytes, a failure with "Message too
    // long." as recv reports it, and the datagram is gone.
    Send("0123456789");
    EXPECT_EQ(FBinding.ReceiveQueued(buffer, sizeof buffer), -1);
    EXPECT_EQ(GlobalStack->SysLastError(), ws::WsaEmsgsize);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "01234567");
    EXPECT_FALSE(FBinding.ReceiveQueued(buffer, sizeof buffer).has_value());
}

// Only the wait sees a cancel: a queued datagram is still taken, and the
// wait for the next one ends at once.
TEST_F(QueuedReceive, ACancelIsLeftToTheWait) {
    platform::CancelSocketWaits();
    Send("one");
    Send("two");
    char buffer[8] = {};
    EXPECT_EQ(FBinding.ReceiveQueued(buffer, sizeof buffer), 3);
    EXPECT_FALSE(FBinding.WaitReadable(10000));
}

TEST_F(QueuedReceive, ClosedBindingRaises) {
    FBinding.CloseSocket();
    char buffer[8];
    EXPECT_THROW(FBinding.ReceiveQueued(buffer, sizeof buffer), EIdConnClosedGracefully);
}

}  // namespace
