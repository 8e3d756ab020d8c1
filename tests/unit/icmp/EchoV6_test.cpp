// SPDX-License-Identifier: MIT
// The IPv6 path on real raw ICMPv6 sockets: with ::1, and in a network
// namespace of the test's own where ::1 stays silent, so that the test's
// crafted ICMPv6 messages are the only ones that can answer.
#include "IcmpTestSupport.h"
#include "icmp/IdException.h"
#include "icmp/IdIcmpClient.h"
#include "icmp/IdIcmpV6Echo.h"
#include "icmp/IdIcmpV6Message.h"
#include "platform/Ticks.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A raw ICMPv6 socket of the test's own, playing the network.
class TRawV6 {
public:
    TRawV6() : FFd(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)) {
        if (FFd < 0) throw std::runtime_error("raw ICMPv6 socket");
        const int on = 1;
        setsockopt(FFd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    }
    ~TRawV6() { close(FFd); }
    void SendToLoopback(const Bytes& message) const {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        if (sendto(FFd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(message.size())) {
            throw std::runtime_error("raw ICMPv6 send");
        }
    }
    // The next echo request that reaches it, with its hop limit.
    std::optional<std::pair<Bytes, int>> NextRequest() const {
        for (int i = 0; i < 8; ++i) {
            Bytes buffer(1024);
            iovec part{buffer.data(), buffer.size()};
            alignas(cmsghdr) char control[64] = {};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(FFd, &header, MSG_DONTWAIT);
            if (got < 0) return std::nullopt;
            buffer.resize(static_cast<std::size_t>(got));
            if (buffer[0] != icmpv6::EchoRequest) continue;
            int hops = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) std::memcpy(&hops, CMSG_DATA(c), 4);
            }
            return std::make_pair(buffer, hops);
        }
        return std::nullopt;
    }

private:
    int FFd;
};

struct TRecordingClient {
    TIdIcmpClient Client{nullptr};
    std::vector<TReplyStatus> Delivered;
    TRecordingClient(const std::string& host, std::int32_t timeout) {
        Client.Host = host;
        Client.ReceiveTimeout = timeout;
        Client.OnReply = [this](TComponent*, const TReplyStatus& reply) { Delivered.push_back(reply); };
    }
    TReplyStatus PingOnce() {
        Delivered.clear();
        PingHost(Client);
        EXPECT_EQ(Delivered.size(), 1u);
        EXPECT_EQ(Client.LastReply(), Delivered.back());
        return Client.LastReply();
    }
};

std::uint16_t OwnIdentifier() { return platform::GetCurrentProcessId() & 0xFFFF; }

// An ICMPv6 message: type, then identifier and sequence least significant
// byte first, as the client writes them; the system fills in the checksum.
Bytes Message(std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::size_t length = 52) {
    Bytes m(length, 0x45);
    std::fill_n(m.begin(), std::min<std::size_t>(length, 12), 0);
    m[0] = type;
    if (length >= 8) {
        m[4] = static_cast<std::uint8_t>(id), m[5] = static_cast<std::uint8_t>(id >> 8);
        m[6] = static_cast<std::uint8_t>(seq), m[7] = static_cast<std::uint8_t>(seq >> 8);
    }
    return m;
}

// An error message quoting an IPv6 header (next header given) and what follows it.
Bytes Quoting(std::uint8_t type, std::uint8_t nextHeader, const Bytes& quoted) {
    Bytes m(8, 0);
    m[0] = type;
    Bytes ip(40, 0);
    ip[0] = 0x60;
    ip[4] = static_cast<std::uint8_t>(quoted.size() >> 8), ip[5] = static_cast<std::uint8_t>(quoted.size());
    ip[6] = nextHeader;
    ip[7] = 64;
    ip[23] = 1, ip[39] = 1;  // ::1 to ::1
    m.insert(m.end(), ip.begin(), ip.end());
    m.insert(m.end(), quoted.begin(), quoted.end());
    return m;
}

class EchoV6 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!icmptest::IsRoot()) GTEST_SKIP() << "raw sockets need root";
    }
};

TEST_F(EchoV6, LoopbackAnswersWithTheRequestSent) {
    TRawV6 watcher;
    TRecordingClient c("::1", 5000);
    const std::uint16_t sent = c.Client.NextSequence();
    const TReplyStatus reply = c.PingOnce();
    EXPECT_EQ(reply.Status, TReplyKind::rkEcho);
    EXPECT_EQ(reply.MessageType, 0);
    EXPECT_EQ(reply.ReceivedBytes, 40 + 52);
    EXPECT_EQ(reply.SourceAddress, "::1");
    EXPECT_EQ(reply.Sequence, sent);
    EXPECT_GT(reply.Ttl, 0);
    EXPECT_LT(static_cast<std::uint32_t>(reply.RoundTripMs), 1000u);
    // Timed as the IPv4 exchange is: by the system's receive stamp.
    ASSERT_TRUE(c.Client.RoundTripUs());
    EXPECT_EQ(reply.RoundTripMs, *c.Client.RoundTripUs() / 1000);
    // The request on the wire: the IPv4 request's bytes with the ICMPv6
    // type, its checksum valid, sent with the hop limit 128.
    const auto request = watcher.NextRequest();
    ASSERT_TRUE(request);
    const Bytes& bytes = request->first;
    ASSERT_EQ(bytes.size(), 52u);
    const auto built = c.Client.Request();
    EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.end(), built.begin() + 4));
    EXPECT_EQ(request->second, 128);
}

TEST_F(EchoV6, NameWithNoAddressKeepsTheIPv4Error) {
    // A name that has no IPv4 address and no IPv6 one keeps the IPv4 error.
    TRecordingClient c("no-such-host.invalid", 300);
    try {
        PingHost(c.Client);
        ADD_FAILURE() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_TRUE(e.ErrorCode == 11001 || e.ErrorCode == 11004) << e.ErrorCode;
    }
    EXPECT_TRUE(c.Delivered.empty());
}

// A namespace with ::1 silent (echo requests ignored) and refused routes.
class EchoV6Namespace : public EchoV6 {
protected:
    void SetUp() override {
        EchoV6::SetUp();
        if (IsSkipped()) return;
        FNs = "kv6-" + std::to_string(getpid());
        Run("ip netns add " + FNs);
        Run("ip -n " + FNs + " link set lo up");
        Run("ip netns exec " + FNs + " sh -c 'echo 1 > /proc/sys/net/ipv6/icmp/echo_ignore_all'");
        Run("ip -n " + FNs + " -6 route add unreachable 2001:db8:9::/48");
        Run("ip -n " + FNs + " -6 route add blackhole 2001:db8:a::/48");
        Run("ip -n " + FNs + " -6 route add prohibit 2001:db8:b::/48");
    }
    void TearDown() override {
        TIdIcmpClient::ResetWaitCancel();
        if (!FNs.empty()) {
            [[maybe_unused]] const int status = std::system(("ip netns del " + FNs + " 2>/dev/null").c_str());
        }
    }
    static void Run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    void InNamespace(const std::function<void()>& fn) { icmptest::RunInNamespace(FNs, fn); }
    std::string FNs;
};

// Crafted messages reach the client's socket while it waits for ::1: only
// the echo reply to this very request, or an error quoting it, ends the wait.
TEST_F(EchoV6Namespace, CraftedMessagesThroughARealSocket) {
    InNamespace([] {
        TRecordingClient c("::1", 250);
        const std::uint16_t id = OwnIdentifier();
        struct Case {
            const char* name;
            std::function<Bytes(std::uint16_t seq)> make;
            std::optional<TReplyKind> status;  // empty: the wait times out
            std::uint8_t messageType;
            std::int32_t bytes;
        };
        const auto request = [&](std::uint16_t seq) { return Message(icmpv6::EchoRequest, id, seq); };
        const Case cases[] = {
            {"echo reply", [&](auto s) { return Message(icmpv6::EchoReply, id, s); }, TReplyKind::rkEcho, 0, 92},
            {"short echo reply", [&](auto s) { return Message(icmpv6::EchoReply, id, s, 8); }, TReplyKind::rkEcho, 0, 48},
            {"other identifier", [&](auto s) { return Message(icmpv6::EchoReply, id ^ 0x5555, s); }, {}, 0, 0},
            {"stale sequence", [&](auto s) { return Message(icmpv6::EchoReply, id, s - 1); }, {}, 0, 0},
            {"own request", request, {}, 0, 0},
            {"unreachable", [&](auto s) { return Quoting(icmpv6::Unreachable, 58, request(s)); },
             TReplyKind::rkUnreachable, 3, 40 + 48 + 52},
            {"packet too big", [&](auto s) { return Quoting(icmpv6::PacketTooBig, 58, request(s)); },
             TReplyKind::rkUnreachable, 3, 40 + 48 + 52},
            {"time exceeded", [&](auto s) { return Quoting(icmpv6::TimeExceeded, 58, request(s)); },
             TReplyKind::rkTtlExceeded, 11, 40 + 48 + 52},
            {"unreachable, other identifier",
             [&](auto s) { return Quoting(icmpv6::Unreachable, 58, Message(icmpv6::EchoRequest, id ^ 1, s)); }, {}, 0, 0},
            {"unreachable, quoting UDP", [&](auto s) { return Quoting(icmpv6::Unreachable, 17, request(s)); }, {}, 0, 0},
            {"unreachable, cut short",
             [&](auto s) {
                 const Bytes r = request(s);
                 return Quoting(icmpv6::Unreachable, 58, Bytes(r.begin(), r.begin() + 6));
             },
             {}, 0, 0},
            {"parameter problem", [&](auto s) { return Quoting(4, 58, request(s)); }, {}, 0, 0},
        };
        TRawV6 network;
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            const std::uint16_t seq = c.Client.NextSequence();
            std::thread sender([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                network.SendToLoopback(k.make(seq));
            });
            const TReplyStatus reply = c.PingOnce();
            sender.join();
            // Only an echo reply is timed by its receive stamp.
            EXPECT_EQ(c.Client.RoundTripUs().has_value(), k.status == TReplyKind::rkEcho);
            if (!k.status) {
                const TReplyStatus timedOut{0, "::", 0, static_cast<std::uint16_t>(seq + 1), 0, 0, TReplyKind::rkTimedOut};
                EXPECT_EQ(reply, timedOut);
                continue;
            }
            EXPECT_EQ(reply.Status, *k.status);
            EXPECT_EQ(reply.MessageType, k.messageType);
            EXPECT_EQ(reply.ReceivedBytes, k.bytes);
            EXPECT_EQ(reply.SourceAddress, "::1");
            if (k.messageType == 0) {
                EXPECT_EQ(reply.Sequence, seq);
            }
        }
    });
}

// The kernel-side filter: foreign messages never reach the socket's queue.
TEST_F(EchoV6Namespace, FilterQueuesOnlyWhatCanAnswer) {
    InNamespace([] {
        std::int32_t error = 0;
        const ws::TSocket s = platform::OpenIcmpV6Socket(error);
        ASSERT_NE(s, ws::InvalidSocket) << error;
        const std::uint16_t id = 0x4321;
        const std::uint8_t identifier[2] = {0x21, 0x43};
        ASSERT_TRUE(platform::AttachIcmpV6EchoFilter(s, std::span<const std::uint8_t, 2>(identifier)));
        TRawV6 network;
        network.SendToLoopback(Message(icmpv6::EchoReply, id ^ 0x0100, 9));
        network.SendToLoopback(Message(icmpv6::EchoRequest, id, 9));
        network.SendToLoopback(Quoting(icmpv6::Unreachable, 58, Message(icmpv6::EchoRequest, id ^ 1, 9)));
        network.SendToLoopback(Quoting(icmpv6::TimeExceeded, 58, Message(icmpv6::EchoRequest, id, 9)));
        network.SendToLoopback(Message(icmpv6::EchoReply, id, 9));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::uint8_t> queued;
        std::array<std::uint8_t, 1024> buffer{};
        platform::TIcmpV6Peer from;
        std::int32_t hops = 0;
        while (platform::ReceiveIcmpV6(s, buffer, true, from, hops, error) > 0) queued.push_back(buffer[0]);
        EXPECT_EQ(error, 10035);
        EXPECT_EQ(queued, (std::vector<std::uint8_t>{icmpv6::TimeExceeded, icmpv6::EchoReply}));
        platform::CloseIcmpV6Socket(s);
    });
}

// Other processes' ICMPv6 traffic on ::1, as fast as it can be sent, never
// keeps an answer from the exchange nor takes its place.
TEST_F(EchoV6Namespace, ForeignFloodNeverSilencesTheHost) {
    Run("ip netns exec " + FNs + " sysctl -qw net.ipv6.icmp.echo_ignore_all=0");
    std::atomic<bool> done{false};
    std::atomic<int> flooded{0};
    std::thread flood([&] {
        InNamespace([&] {
            TRawV6 network;
            const std::uint16_t other = OwnIdentifier() ^ 0x5555;
            for (std::uint16_t seq = 0; !done; ++seq) {
                network.SendToLoopback(Message(icmpv6::EchoRequest, other, seq));  // answered by the kernel
                network.SendToLoopback(Message(icmpv6::EchoReply, other, seq));
                network.SendToLoopback(Quoting(icmpv6::Unreachable, 58, Message(icmpv6::EchoRequest, other, seq)));
                flooded += 3;
            }
        });
    });
    // How fast the flood goes depends on the CPU its thread gets, which a
    // busy machine hands out sparingly: each exchange waits until the flood
    // has sent more since the one before ended, so that foreign traffic
    // comes between every two exchanges however slow the flood is. The bound
    // is only against a thread that never runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const auto floodReaches = [&](int count) {
        while (flooded < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return flooded >= count;
    };
    const bool started = floodReaches(300);
    int answered = 0;
    int interleaved = 0;
    InNamespace([&] {
        TRecordingClient c("::1", 1000);
        int sent = flooded;
        for (int i = 0; i < 200; ++i) {
            interleaved += floodReaches(sent + 1);
            const std::uint16_t seq = c.Client.NextSequence();
            const TReplyStatus reply = c.PingOnce();
            answered += reply.Status == TReplyKind::rkEcho && reply.MessageType == 0 && reply.Sequence == seq;
            sent = flooded;
        }
    });
    done = true;
    flood.join();
    EXPECT_EQ(answered, 200);
    EXPECT_TRUE(started);
    EXPECT_EQ(interleaved, 200);  // the flood went on throughout
}

// The stop's cancel ends an IPv6 wait without limit as it ends an IPv4 one.
TEST_F(EchoV6Namespace, CancelEndsAnUnlimitedWait) {
    TReplyStatus reply;
    std::thread canceller;
    InNamespace([&] {
        TRecordingClient c("::1", -2);
        canceller = std::thread([&c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            c.Client.CancelWait();
        });
        reply = c.PingOnce();
    });
    canceller.join();
    EXPECT_EQ(reply.Status, TReplyKind::rkTimedOut);
}

TEST_F(EchoV6Namespace, RefusedRoutesRaiseTheSocketError) {
    InNamespace([] {
        const struct {
            const char* address;
            int error;
            const char* message;
        } cases[] = {
            {"2001:db8:9::5", 10065, "Socket Error # 10065\r\nNo route to host."},
            {"2001:db8:a::5", 10022, "Socket Error # 10022\r\nInvalid argument."},
            {"2001:db8:b::5", 10013, "Socket Error # 10013\r\nAccess denied."},
        };
        for (const auto& route : cases) {
            SCOPED_TRACE(route.address);
            TRecordingClient c(route.address, 300);
            try {
                PingHost(c.Client);
                ADD_FAILURE() << "no exception";
            } catch (const EIdSocketError& e) {
                EXPECT_EQ(e.ErrorCode, route.error);
                EXPECT_EQ(e.Message(), route.message);
            }
            EXPECT_TRUE(c.Delivered.empty());
        }
    });
}

// IPv6 switched off (the namespace's own): the host's exchange is a socket
// error like any other, and the next IPv4 exchange goes on as always.
TEST_F(EchoV6Namespace, WithoutIPv6TheHostIsASocketError) {
    Run("ip netns exec " + FNs + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.lo.disable_ipv6=1");
    InNamespace([] {
        TRecordingClient c("::1", 300);
        try {
            PingHost(c.Client);
            ADD_FAILURE() << "no exception";
        } catch (const EIdSocketError& e) {
            EXPECT_EQ(e.Message(), "Socket Error # 10049\r\nCannot assign requested address.");
        }
        EXPECT_TRUE(c.Delivered.empty());
        c.Client.Host = "127.0.0.1";
        EXPECT_EQ(c.PingOnce().Status, TReplyKind::rkEcho);
    });
}

}  // namespace
