// SPDX-License-Identifier: MIT
// The echo filter run by the kernel: attached to a real raw socket, fed
// crafted datagrams on loopback by another raw socket, inside a namespace of
// the test's own whose stack answers no echo request (so nothing but what the
// test sends ever moves there).
#include "IcmpTestSupport.h"
#include "platform/IcmpFilter.h"
#include "platform/posix/IcmpFilterProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using icmptest::IcmpMessage;
using RawBytes = std::vector<std::uint8_t>;

constexpr std::uint16_t Own = 0x764B;  // written 4B 76, as the client writes its identifier
constexpr std::uint16_t Foreign = 0x1234;
constexpr std::uint8_t OwnBytes[2] = {0x4B, 0x76};
constexpr std::uint16_t Sentinel = 0xFFFF;

// An error message of the given type quoting an IP header (protocol,
// header length in bytes) and the first 8 bytes of the quoted message.
RawBytes ErrorQuoting(std::uint8_t type, const RawBytes& quoted, std::uint8_t protocol = IPPROTO_ICMP,
                     std::size_t headerLength = 20, std::size_t keep = 8) {
    RawBytes error = IcmpMessage(type, 0, 0, 8);
    RawBytes ip(headerLength, 0);
    ip[0] = static_cast<std::uint8_t>(0x40 | headerLength / 4);
    ip[8] = 64;
    ip[9] = protocol;
    ip[12] = 127, ip[15] = 1;
    ip[16] = 127, ip[19] = 2;
    error.insert(error.end(), ip.begin(), ip.end());
    error.insert(error.end(), quoted.begin(), quoted.begin() + static_cast<std::ptrdiff_t>(keep));
    return error;
}

// Sends the case, then a datagram that passes every time; true when the case
// arrives first, that is when the filter let it through.
bool Passes(const std::function<bool(int)>& attach, const RawBytes& datagram) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) throw std::runtime_error("raw socket");
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) { close(*p); delete p; });
    if (!attach(fd)) throw std::runtime_error("filter not attached");
    icmptest::SendRawIcmp("127.0.0.1", datagram);
    icmptest::SendRawIcmp("127.0.0.1", IcmpMessage(0, Own, Sentinel));
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 5000) != 1) throw std::runtime_error("not even the sentinel came");
    std::uint8_t got[1024];
    const ssize_t n = recv(fd, got, sizeof got, 0);
    const int h = 4 * (got[0] & 0x0F);
    const bool sentinel = n >= h + 8 && got[h] == 0 && got[h + 6] == 0xFF && got[h + 7] == 0xFF;
    return !sentinel;
}

class IcmpFilter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!icmptest::IsRoot()) GTEST_SKIP() << "raw sockets and namespaces need root";
        FNetwork = std::make_unique<icmptest::TTestNetwork>();
    }
    std::unique_ptr<icmptest::TTestNetwork> FNetwork;
};

TEST_F(IcmpFilter, PassesOnlyWhatCanAnswerTheClient) {
    const RawBytes ownRequest = IcmpMessage(8, Own, 7);
    const RawBytes foreignRequest = IcmpMessage(8, Foreign, 7);
    const struct {
        const char* what;
        RawBytes datagram;
        bool passes;
    } cases[] = {
        {"own echo reply", IcmpMessage(0, Own, 7), true},
        {"own echo request looping back", ownRequest, false},
        {"another process's echo reply", IcmpMessage(0, Foreign, 7), false},
        {"another process's echo request", foreignRequest, false},
        {"a time-stamp request with the own identifier", IcmpMessage(13, Own, 7, 20), false},
        {"unreachable quoting the own request", ErrorQuoting(3, ownRequest), true},
        {"time exceeded quoting the own request", ErrorQuoting(11, ownRequest), true},
        {"unreachable quoting the own request behind IP options", ErrorQuoting(3, ownRequest, IPPROTO_ICMP, 24), true},
        {"unreachable quoting a foreign request", ErrorQuoting(3, foreignRequest), false},
        {"time exceeded quoting a foreign request", ErrorQuoting(11, foreignRequest), false},
        {"unreachable quoting an own reply, not a request", ErrorQuoting(3, IcmpMessage(0, Own, 7)), false},
        {"unreachable quoting UDP", ErrorQuoting(3, ownRequest, IPPROTO_UDP), false},
        {"unreachable cut short in the quoted identifier", ErrorQuoting(3, ownRequest, IPPROTO_ICMP, 20, 5), false},
        {"redirect quoting the own request", ErrorQuoting(5, ownRequest), false},
    };
    const std::span<const std::uint8_t, 2> own(OwnBytes);
    const struct {
        const char* name;
        std::function<bool(int)> attach;
    } ways[] = {
        {"as the client attaches it", [&](int fd) { return platform::AttachIcmpEchoFilter(fd, own); }},
        {"loaded once (SO_ATTACH_BPF)", [&](int fd) { return platform::icmpfilter::AttachLoaded(fd, own); }},
        {"classic (SO_ATTACH_FILTER)", [&](int fd) { return platform::icmpfilter::AttachClassic(fd, own); }},
    };
    icmptest::RunInNamespace(FNetwork->PeerNs, [&] {
        for (const auto& way : ways) {
            for (const auto& c : cases) {
                EXPECT_EQ(Passes(way.attach, c.datagram), c.passes) << c.what << ", " << way.name;
            }
        }
    });
}

// What a socket takes in before its filter is attached cannot answer
// anything yet; left queued, a flood could fill the queue before the reply.
TEST_F(IcmpFilter, AttachingDiscardsWhatWasQueuedBefore) {
    icmptest::RunInNamespace(FNetwork->PeerNs, [&] {
        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        ASSERT_GE(fd, 0);
        icmptest::SendRawIcmp("127.0.0.1", IcmpMessage(0, Foreign, 1));
        icmptest::SendRawIcmp("127.0.0.1", IcmpMessage(0, Own, 2));
        pollfd wait{fd, POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 5000), 1);
        EXPECT_TRUE(platform::AttachIcmpEchoFilter(static_cast<ws::TSocket>(fd), std::span(OwnBytes)));
        EXPECT_EQ(poll(&wait, 1, 0), 0);
        close(fd);
    });
}

}  // namespace
