// SPDX-License-Identifier: MIT
// The time to live a binding's datagrams leave with, read off each datagram
// by a receiver on loopback (IP_RECVTTL).
#include "icmp/IdComponent.h"
#include "icmp/IdException.h"
#include "icmp/IdSocketHandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the time to live that a binding's datagrams carry by sending single bytes over loopback
// to TReceiver, which has the kernel report the value along with each datagram. Loopback adds no
// router hop, so the number arrives as it was sent. The tests set the option through
// SetTimeToLive, send to the receiver's port and compare NextTimeToLive with the value set or with
// the system default read from /proc.
constexpr std::int32_t UdpProtocol = 17;

int DefaultTimeToLive() {
    std::ifstream in("/proc/sys/net/ipv4/ip_default_ttl");
    // Stays 0 if the file cannot be read, which the first test rejects before it uses the value.
    int value = 0;
    in >> value;
    return value;
}

// A UDP socket on 127.0.0.1 that reports each datagram's time to live.
class TReceiver {
public:
    TReceiver() : FFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // Without this option recvmsg delivers no IP_TTL control message, and NextTimeToLive would
        // return -1 for a datagram that did arrive.
        const int on = 1;
        ::setsockopt(FFd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        // The port is left at zero so that the system picks a free one; getsockname then reads it
        // back for Port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    // A copy would close the same descriptor a second time.
    TReceiver(const TReceiver&) = delete;
    TReceiver& operator=(const TReceiver&) = delete;
    ~TReceiver() { ::close(FFd); }

    std::int32_t Port() const { return FPort; }

    // The time to live of the next datagram; -1 when none comes.
    int NextTimeToLive() {
        pollfd wait{FFd, POLLIN, 0};
        // The limit of two seconds turns a lost datagram into a failed comparison instead of a
        // hanging test.
        if (::poll(&wait, 1, 2000) != 1) return -1;
        char data[64];
        iovec part{data, sizeof data};
        // The CMSG macros read this buffer as cmsghdr records, hence the alignment; CMSG_SPACE
        // adds room for the header and padding to that of the int.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(FFd, &message, 0) < 0) return -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                int ttl = 0;
                // Copied bytewise because the control data need not be aligned for an int.
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                return ttl;
            }
        }
        return -1;
    }

private:
    int FFd;
    std::int32_t FPort = 0;
};

// The socket library is loaded while a component lives.
class SendTimeToLive : public ::testing::Test {
protected:
    TIdComponent FHolder{nullptr};
};

void SetTimeToLive(TIdSocketHandle& binding, std::int32_t ttl) {
    binding.SetSocketOption(ws::IpProtoIp, ws::IpTtl, &ttl, sizeof ttl);
}

TEST_F(SendTimeToLive, EverySendLeavesWithTheTimeToLiveLastSet) {
    const int systemDefault = DefaultTimeToLive();
    ASSERT_GT(systemDefault, 0);
    struct Case {
        const char* name;
        std::vector<std::int32_t> set;
        int expected;
    };
    // The last value set decides, and -1 is a request for the default, not a time to live: {7, -1}
    // expects the system's number.
    const Case cases[] = {
        {"none set", {}, systemDefault},
        {"one value", {7}, 7},
        {"the same twice", {7, 7}, 7},
        {"the last of two", {7, 200}, 200},
        {"-1, the system's default again", {7, -1}, systemDefault},
        {"a value after -1", {-1, 9}, 9},
    };
    TReceiver receiver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new binding for each case keeps settings from carrying over. The receiver is shared,
        // so each datagram is read before the next is sent to keep results matched to sends.
        TIdSocketHandle binding;
        binding.AllocateSocket(ws::SockDgram, UdpProtocol);
        for (const std::int32_t ttl : c.set) SetTimeToLive(binding, ttl);
        // Twice: the time to live is no one-off of the first send.
        for (int send = 0; send < 2; ++send) {
            binding.SendDatagram("127.0.0.1", receiver.Port(), "x", 1);
            EXPECT_EQ(receiver.NextTimeToLive(), c.expected);
        }
    }
}

TEST_F(SendTimeToLive, RefusedValuesRaiseAndLeaveTheLastOne) {
    TReceiver receiver;
    TIdSocketHandle binding;
    binding.AllocateSocket(ws::SockDgram, UdpProtocol);
    SetTimeToLive(binding, 7);
    // 0 and 256 lie just outside the valid 1 to 255, and -2 lies just past the special -1.
    for (const std::int32_t refused : {0, 256, -2}) {
        try {
            SetTimeToLive(binding, refused);
            ADD_FAILURE() << refused << " was taken";
        } catch (const EIdSocketError& e) {
            // 10022 is the Windows Sockets number for an invalid argument.
            EXPECT_EQ(e.ErrorCode, 10022) << refused;
        }
    }
    binding.SendDatagram("127.0.0.1", receiver.Port(), "x", 1);
    EXPECT_EQ(receiver.NextTimeToLive(), 7);
}

TEST_F(SendTimeToLive, ANewSocketStartsFromTheSystemDefault) {
    TReceiver receiver;
    TIdSocketHandle binding;
    binding.AllocateSocket(ws::SockDgram, UdpProtocol);
    SetTimeToLive(binding, 7);
    // Allocating again replaces the socket under the same binding, and the 7 set on the old one
    // must not follow.
    binding.AllocateSocket(ws::SockDgram, UdpProtocol);
    binding.SendDatagram("127.0.0.1", receiver.Port(), "x", 1);
    EXPECT_EQ(receiver.NextTimeToLive(), DefaultTimeToLive());
}

}  // namespace
