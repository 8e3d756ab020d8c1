// SPDX-License-Identifier: MIT
#include "icmp/IdComponent.h"
#include "icmp/IdException.h"
#include "icmp/IdSocketHandle.h"
#include "icmp/IdStack.h"
#include "platform/SocketWaitCancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Exercises a socket binding through its life: closed, allocated, replaced, sending, waiting and
// cancelled, along with the stack's select underneath. The fixture's component keeps the stack
// available while the binding is used. Cancelling waits is process-wide state that stays set until
// it is reset, so it outlives the binding that was waiting.
constexpr std::int32_t UdpProtocolNumber = 17;
using Clock = std::chrono::steady_clock;

class SocketHandle : public ::testing::Test {
protected:
    TIdComponent FHolder{nullptr};
    TIdSocketHandle FBinding;

    // Runs even after a failed test; a cancel left set would end the waits of the tests that
    // follow at once.
    void TearDown() override { platform::ResetSocketWaitCancel(); }
};

// The operations differ on a closed binding: a wait raises EIdConnClosedGracefully, setting an
// option or sending raises EIdSocketError, and ReceiveData just returns -1.
TEST_F(SocketHandle, ClosedBinding) {
    EXPECT_FALSE(FBinding.SocketOpen());
    EXPECT_EQ(FBinding.SysSocket(), ws::InvalidSocket);
    try {
        FBinding.WaitReadable(0);
        FAIL() << "no exception";
    } catch (const EIdConnClosedGracefully& e) {
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    // Closing is repeatable: neither call may raise, although no socket was ever opened.
    FBinding.CloseSocket();
    FBinding.CloseSocket();
    const std::int32_t ttl = 128;
    EXPECT_THROW(FBinding.SetSocketOption(ws::IpProtoIp, ws::IpTtl, &ttl, 4), EIdSocketError);
    char buffer[8];
    EXPECT_EQ(FBinding.ReceiveData(buffer, sizeof buffer, 0), -1);
    EXPECT_THROW(FBinding.SendDatagram("127.0.0.1", 9, buffer, sizeof buffer), EIdSocketError);
}

TEST_F(SocketHandle, AllocateReplacesTheOpenSocket) {
    FBinding.AllocateSocket(ws::SockDgram, UdpProtocolNumber);
    ASSERT_TRUE(FBinding.SocketOpen());
    // Filled in by hand to show that AllocateSocket clears the address and port along with
    // replacing the socket.
    FBinding.IP = "10.0.0.1";
    FBinding.Port = 5;
    FBinding.AllocateSocket(ws::SockDgram, UdpProtocolNumber);
    EXPECT_TRUE(FBinding.SocketOpen());
    EXPECT_EQ(FBinding.IP, "");
    EXPECT_EQ(FBinding.Port, 0);
    FBinding.CloseSocket();
    EXPECT_FALSE(FBinding.SocketOpen());
    EXPECT_EQ(FBinding.SysSocket(), ws::InvalidSocket);
}

TEST_F(SocketHandle, TooLongDatagramIsRefusedAsTooBig) {
    FBinding.AllocateSocket(ws::SockDgram, UdpProtocolNumber);
    // A UDP datagram over IPv4 holds at most 65507 bytes, so 70000 can never be sent. The failure
    // has its own type, and the socket stays usable afterwards.
    const std::vector<char> datagram(70000, 'x');
    EXPECT_THROW(FBinding.SendDatagram("127.0.0.1", 9, datagram.data(), static_cast<std::int32_t>(datagram.size())),
                 EIdPackageSizeTooBig);
    EXPECT_TRUE(FBinding.SocketOpen());
}

TEST_F(SocketHandle, SelectTakesAtMost64Sockets) {
    std::vector<TIdSocketHandle> bindings(65);
    TIdSocketList list;
    for (TIdSocketHandle& binding : bindings) {
        binding.AllocateSocket(ws::SockDgram, UdpProtocolNumber);
        list.push_back(binding.SysSocket());
    }
    // SysSelect cuts the list down to the ready sockets, so it works on a copy. Nothing is queued
    // on these 64, hence the result 0 and an empty list.
    TIdSocketList sixtyFour(list.begin(), list.begin() + 64);
    EXPECT_EQ(GlobalStack->SysSelect(&sixtyFour, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(sixtyFour.empty());
    try {
        GlobalStack->SysSelect(&list, nullptr, nullptr, 0);
        FAIL() << "no exception";
    } catch (const EIdStackSetSizeExceeded& e) {
        EXPECT_EQ(e.Message(), "Set Size Exceeded.");
    }
    // A refused list comes back untouched, with all 65 entries.
    EXPECT_EQ(list.size(), 65u);
}

TEST_F(SocketHandle, NegativeTimeOutsOtherThanMinusTwoDoNotWait) {
    FBinding.AllocateSocket(ws::SockDgram, UdpProtocolNumber);
    const auto start = Clock::now();
    // Only -2 asks for an unlimited wait. The bound of one second covers all four calls together.
    for (std::int32_t timeout : {-1, -5, -1000, -1500}) EXPECT_FALSE(FBinding.WaitReadable(timeout));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(SocketHandle, CancelEndsAnUnlimitedWaitAndEveryLaterOne) {
    FBinding.AllocateSocket(ws::SockDgram, UdpProtocolNumber);
    std::thread canceller([] {
        // Gives the main thread time to enter the wait. Should the cancel come first, the wait
        // still ends, because the cancel stays set.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::CancelSocketWaits();
    });
    EXPECT_FALSE(FBinding.WaitReadable(-2));
    canceller.join();
    EXPECT_TRUE(platform::SocketWaitsCancelled());
    const auto start = Clock::now();
    EXPECT_FALSE(FBinding.WaitReadable(10000));
    EXPECT_FALSE(FBinding.WaitReadable(-2));
    // Five seconds is half the limited wait above, so a wait that ignored the cancel and ran its
    // full time would fail here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    platform::ResetSocketWaitCancel();
    EXPECT_FALSE(platform::SocketWaitsCancelled());
    EXPECT_FALSE(FBinding.WaitReadable(0));
}

}  // namespace
