// SPDX-License-Identifier: MIT
// The echo filter run by the kernel: attached to a real raw socket, fed
// crafted datagrams on loopback by another raw socket, inside a namespace of
// the test's own whose stack answers no echo request (so nothing but what the
// test sends ever moves there).
#include "IcmpTestSupport.h"
#include "platform/IcmpFilter.h"
#include "platform/IcmpShareFilter.h"
#include "platform/posix/IcmpFilterProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <arpa/inet.h>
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

// The split receiving sockets: each takes its share of the own exchanges by
// the low bits of the sequence number (its first byte as the client writes
// it), in replies and in the requests that errors quote. The sentinel's
// sequence 0xFFFF is in share 3 of 4.
TEST_F(IcmpFilter, AShareFilterTakesOnlyItsShareOfTheSequenceNumbers) {
    const struct {
        const char* what;
        RawBytes datagram;
        bool passes;
        std::uint16_t share = 3, shares = 4;
    } cases[] = {
        {"own reply, sequence 7", IcmpMessage(0, Own, 7), true},
        {"own reply 0xFF, share 127 of 128", IcmpMessage(0, Own, 0xFF), true, 127, 128},
        {"own reply 0x7F, share 127 of 128", IcmpMessage(0, Own, 0x7F), true, 127, 128},
        {"own reply 0x3F, share 127 of 128", IcmpMessage(0, Own, 0x3F), false, 127, 128},
        {"own request looping back 0x7F, share 127 of 128", IcmpMessage(8, Own, 0x7F), false, 127, 128},
        {"own reply, sequence 0x0103", IcmpMessage(0, Own, 0x0103), true},
        {"own reply, sequence 6", IcmpMessage(0, Own, 6), false},
        {"own reply, sequence 0x0300 (the high byte does not count)", IcmpMessage(0, Own, 0x0300), false},
        {"another process's reply, sequence 7", IcmpMessage(0, Foreign, 7), false},
        {"own request looping back, sequence 7", IcmpMessage(8, Own, 7), false},
        {"unreachable quoting the own request 11", ErrorQuoting(3, IcmpMessage(8, Own, 11)), true},
        {"time exceeded quoting the own request 11 behind IP options",
         ErrorQuoting(11, IcmpMessage(8, Own, 11), IPPROTO_ICMP, 24), true},
        {"unreachable quoting the own request 8", ErrorQuoting(3, IcmpMessage(8, Own, 8)), false},
        {"unreachable quoting a foreign request 11", ErrorQuoting(3, IcmpMessage(8, Foreign, 11)), false},
    };
    const std::span<const std::uint8_t, 2> own(OwnBytes);
    icmptest::RunInNamespace(FNetwork->PeerNs, [&] {
        for (const auto& c : cases) {
            EXPECT_EQ(Passes([&](int fd) { return platform::AttachIcmpEchoShareFilter(fd, own, c.share, c.shares); },
                             c.datagram),
                      c.passes)
                << c.what;
        }
    });
}

// The same for ICMPv6, whose raw datagrams start at the ICMPv6 header: four
// sockets, one per share, each given the same messages on ::1.
TEST_F(IcmpFilter, IPv6ShareFiltersSplitTheOwnMessages) {
    const auto quoting = [](std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence) {
        RawBytes error = IcmpMessage(type, 0, 0, 8);
        RawBytes ip(40, 0);
        ip[0] = 0x60;
        ip[6] = IPPROTO_ICMPV6;
        ip[7] = 64;
        error.insert(error.end(), ip.begin(), ip.end());
        const RawBytes request = IcmpMessage(128, identifier, sequence);
        error.insert(error.end(), request.begin(), request.begin() + 8);
        return error;
    };
    const struct {
        const char* what;
        RawBytes message;
        int share;  // the socket that takes it; -1: none
    } cases[] = {
        {"own reply 5", IcmpMessage(129, Own, 5), 1},
        {"own reply 0x0102", IcmpMessage(129, Own, 0x0102), 2},
        {"another process's reply 5", IcmpMessage(129, Foreign, 5), -1},
        {"unreachable quoting the own request 7", quoting(1, Own, 7), 3},
        {"time exceeded quoting the own request 4", quoting(3, Own, 4), 0},
        {"unreachable quoting a foreign request 7", quoting(1, Foreign, 7), -1},
    };
    const std::span<const std::uint8_t, 2> own(OwnBytes);
    icmptest::RunInNamespace(FNetwork->PeerNs, [&] {
        std::vector<int> shares;
        for (std::uint16_t share = 0; share < 4; ++share) {
            shares.push_back(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
            ASSERT_GE(shares.back(), 0);
            ASSERT_TRUE(platform::AttachIcmpV6EchoShareFilter(shares.back(), own, share, 4));
        }
        const int out = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        ASSERT_GE(out, 0);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        for (const auto& c : cases) {
            ASSERT_EQ(sendto(out, c.message.data(), c.message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to),
                      static_cast<ssize_t>(c.message.size()));
            // The own reply 0xFFFF after each: every case has arrived once it has.
            const RawBytes sentinel = IcmpMessage(129, Own, Sentinel);
            sendto(out, sentinel.data(), sentinel.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pollfd wait{shares[3], POLLIN, 0};
            ASSERT_EQ(poll(&wait, 1, 5000), 1) << c.what;
            int took = -1;
            for (int share = 0; share < 4; ++share) {
                std::uint8_t got[1024];
                for (ssize_t n; (n = recv(shares[static_cast<std::size_t>(share)], got, sizeof got, MSG_DONTWAIT)) > 0;) {
                    const bool isSentinel = n >= 8 && got[0] == 129 && got[6] == 0xFF && got[7] == 0xFF;
                    if (!isSentinel) {
                        EXPECT_EQ(took, -1) << c.what << ": taken twice";
                        took = share;
                    }
                }
            }
            EXPECT_EQ(took, c.share) << c.what;
        }
        close(out);
        for (const int fd : shares) close(fd);
    });
}

// A share's socket paused takes nothing, not even its own share's reply,
// and once resumed takes its share again; both families. A socket without a
// filter beside it tells when each reply has arrived.
TEST_F(IcmpFilter, APausedShareTakesNothingUntilResumed) {
    const std::span<const std::uint8_t, 2> own(OwnBytes);
    for (const bool v6 : {false, true}) {
        icmptest::RunInNamespace(FNetwork->PeerNs, [&] {
            const int family = v6 ? AF_INET6 : AF_INET;
            const int protocol = v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
            const int share = socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
            const int witness = socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
            const int out = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
            ASSERT_GE(share, 0);
            ASSERT_GE(witness, 0);
            ASSERT_GE(out, 0);
            ASSERT_TRUE(v6 ? platform::AttachIcmpV6EchoShareFilter(share, own, 3, 4)
                           : platform::AttachIcmpEchoShareFilter(share, own, 3, 4));
            const RawBytes reply = IcmpMessage(v6 ? 129 : 0, Own, 7);  // share 3 of 4
            const auto sendAndCount = [&] {
                if (v6) {
                    sockaddr_in6 to{};
                    to.sin6_family = AF_INET6;
                    to.sin6_addr = in6addr_loopback;
                    sendto(out, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                } else {
                    icmptest::SendRawIcmp("127.0.0.1", reply);
                }
                pollfd arrived{witness, POLLIN, 0};
                EXPECT_EQ(poll(&arrived, 1, 5000), 1);
                std::uint8_t got[1024];
                while (recv(witness, got, sizeof got, MSG_DONTWAIT) > 0) {
                }
                int taken = 0;
                while (recv(share, got, sizeof got, MSG_DONTWAIT) > 0) ++taken;
                return taken;
            };
            EXPECT_EQ(sendAndCount(), 1) << "open, v6 " << v6;
            ASSERT_TRUE(platform::PauseIcmpEchoShare(share, v6));
            EXPECT_EQ(sendAndCount(), 0) << "paused, v6 " << v6;
            ASSERT_TRUE(platform::ResumeIcmpEchoShare(share, v6));
            EXPECT_EQ(sendAndCount(), 1) << "resumed, v6 " << v6;
            close(out);
            close(witness);
            close(share);
        });
    }
}

}  // namespace
