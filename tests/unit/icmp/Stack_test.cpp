// SPDX-License-Identifier: MIT
#include "icmp/IdComponent.h"
#include "icmp/IdStack.h"
#include "icmp/IdWinsock.h"
#include "platform/DynamicLibrary.h"
#include "platform/WinsockAbi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Tests the socket layer at two levels: the stack that components share, and the built-in wsock32
// library called directly through its entry points. Components count themselves in
// GlobalStackUsers; the first one creates the stack and loads the library, and the last one to go
// releases both. The BuiltinSockets tests load the library themselves, fetch each function by name
// with Proc, and check that Linux behaviour comes back as Windows Sockets results and error
// numbers.
TEST(Stack, SharedByTheComponentsAlive) {
    // The counts below are absolute, so no component from elsewhere may be alive when this test
    // starts.
    ASSERT_EQ(GlobalStackUsers, 0);
    ASSERT_EQ(GlobalStack, nullptr);
    auto first = std::make_unique<TIdComponent>(nullptr);
    TIdStack* stack = GlobalStack.get();
    ASSERT_NE(stack, nullptr);
    EXPECT_NE(SocketLibrary, nullptr);
    auto second = std::make_unique<TIdComponent>(nullptr);
    EXPECT_EQ(GlobalStack.get(), stack);
    EXPECT_EQ(GlobalStackUsers, 2);
    // The component that created the stack goes first; the stack must stay the same object for the
    // second, with the count going from 2 to 1.
    first.reset();
    EXPECT_EQ(GlobalStack.get(), stack);
    EXPECT_EQ(GlobalStackUsers, 1);
    second.reset();
    EXPECT_EQ(GlobalStack, nullptr);
    EXPECT_EQ(GlobalStackUsers, 0);
    EXPECT_EQ(SocketLibrary, nullptr);
    EXPECT_EQ(FindWinsockEntryPoint("socket"), nullptr);
    // A new component after the full release shows that stack and library can be brought up again
    // in the same process.
    TIdComponent third(nullptr);
    EXPECT_NE(GlobalStack, nullptr);
    EXPECT_NE(FindWinsockEntryPoint("socket"), nullptr);
}

TEST(Stack, EntryPointsByName) {
    TIdComponent holder(nullptr);
    for (const char* used : {"WSAStartup", "WSACleanup", "WSACancelBlockingCall", "WSAGetLastError", "socket",
                             "setsockopt", "select", "recv", "sendto", "htons", "gethostbyname", "shutdown",
                             "closesocket"}) {
        EXPECT_NE(FindWinsockEntryPoint(used), nullptr) << used;
    }
    // Window messages, blocking hooks and Microsoft extensions have no POSIX counterpart.
    for (const char* absent : {"WSAAsyncSelect", "WSASetBlockingHook", "TransmitFile", "AcceptEx"}) {
        EXPECT_EQ(FindWinsockEntryPoint(absent), nullptr) << absent;
    }
    EXPECT_EQ(WinsockEntryPointNames.size(), 51u);
}

TEST(SocketLibrary, LoadsOnlyWsock32ByName) {
    // Library names match regardless of case, but entry names do not: "select" is found below and
    // "SELECT" is not.
    auto library = platform::LoadDynamicLibrary("WSOCK32.DLL");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform::GetDynamicProcAddress(library, "select"), nullptr);
    EXPECT_EQ(platform::GetDynamicProcAddress(library, "SELECT"), nullptr);
    EXPECT_EQ(platform::GetDynamicProcAddress(library, "nosuchentry"), nullptr);
    platform::FreeDynamicLibrary(library);
    EXPECT_EQ(platform::LoadDynamicLibrary("ws2_32.dll"), nullptr);
    // The whole name has to match; starting with wsock32.dll is not enough.
    EXPECT_EQ(platform::LoadDynamicLibrary("wsock32.dll.bak"), nullptr);
}

// The built-in library called as a program on Windows would call wsock32.
class BuiltinSockets : public ::testing::Test {
protected:
    template <typename T>
    T Proc(const char* name) {
        auto proc = reinterpret_cast<T>(platform::GetDynamicProcAddress(FLibrary, name));
        // An EXPECT because gtest's ASSERT macros need a function that returns void. The test goes
        // on after a missing entry, with its name in the report.
        EXPECT_NE(proc, nullptr) << name;
        return proc;
    }
    void TearDown() override {
        // The sockets are closed before the library is freed, as closesocket itself comes from
        // that library.
        for (ws::TSocket s : FSockets) Proc<ws::TCloseSocketProc>("closesocket")(s);
        platform::FreeDynamicLibrary(FLibrary);
    }
    ws::TSocket Udp() {
        const ws::TSocket s = Proc<ws::TSocketProc>("socket")(ws::AfInet, ws::SockDgram, 0);
        EXPECT_NE(s, ws::InvalidSocket);
        // Recorded for TearDown, so tests must not close a socket from here themselves.
        FSockets.push_back(s);
        return s;
    }
    int LastError() { return Proc<ws::TWsaGetLastErrorProc>("WSAGetLastError")(); }

    platform::TLibraryHandle FLibrary = platform::LoadDynamicLibrary("wsock32.dll");
    std::vector<ws::TSocket> FSockets;
};

TEST_F(BuiltinSockets, StartupReportsVersionOnePointOne) {
    ws::TWsaData data{};
    // The low byte is the major version and the high byte the minor: 0x0101 is 1.1 and is
    // accepted, while 0x0001 is 1.0 and is refused below.
    EXPECT_EQ(Proc<ws::TWsaStartupProc>("WSAStartup")(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(Proc<ws::TWsaCleanupProc>("WSACleanup")(), 0);
    EXPECT_NE(Proc<ws::TWsaStartupProc>("WSAStartup")(0x0001, &data), 0);
}

TEST_F(BuiltinSockets, TimeToLiveIsLinuxIpTtl) {
    const ws::TSocket s = Udp();
    const std::int32_t ttl = 128;
    ASSERT_EQ(Proc<ws::TSetSockOptProc>("setsockopt")(s, ws::IpProtoIp, ws::IpTtl,
                                                       reinterpret_cast<const char*>(&ttl), 4), 0);
    // The handle doubles as the Linux descriptor, so the system can be asked directly whether the
    // Windows option number reached IP_TTL.
    int linuxTtl = 0;
    socklen_t length = sizeof linuxTtl;
    ASSERT_EQ(getsockopt(static_cast<int>(s), IPPROTO_IP, IP_TTL, &linuxTtl, &length), 0);
    EXPECT_EQ(linuxTtl, 128);
    // An option number the library does not know fails with 10042, "Bad protocol option".
    EXPECT_EQ(Proc<ws::TSetSockOptProc>("setsockopt")(s, ws::IpProtoIp, 99,
                                                       reinterpret_cast<const char*>(&ttl), 4), -1);
    EXPECT_EQ(LastError(), 10042);
}

TEST_F(BuiltinSockets, ErrorsInWindowsSocketsNumbers) {
    EXPECT_EQ(Proc<ws::TCloseSocketProc>("closesocket")(ws::InvalidSocket), -1);
    EXPECT_EQ(LastError(), 10038);
    EXPECT_EQ(Proc<ws::TSocketProc>("socket")(23, ws::SockDgram, 0), ws::InvalidSocket);
    EXPECT_EQ(LastError(), 10047);
    // A non-blocking receive with nothing queued: EAGAIN is WSAEWOULDBLOCK.
    const ws::TSocket s = Udp();
    using TIoctl = int(KORVANE_WINAPI*)(ws::TSocket, std::int32_t, std::uint32_t*);
    std::uint32_t on = 1;
    // Switches the socket to non-blocking; otherwise the recv below would wait forever, since
    // nothing is sent. The command has its top bit set, so it turns negative in the signed
    // parameter.
    ASSERT_EQ(Proc<TIoctl>("ioctlsocket")(s, static_cast<std::int32_t>(0x8004667Eu), &on), 0);
    char buffer[8];
    EXPECT_EQ(Proc<ws::TRecvProc>("recv")(s, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(LastError(), 10035);
}

TEST_F(BuiltinSockets, DatagramLongerThanTheBuffer) {
    const ws::TSocket s = Udp();
    ws::TSockAddrIn self{};
    self.sin_family = ws::AfInet;
    self.sin_addr = {{127, 0, 0, 1}};
    using TBind = int(KORVANE_WINAPI*)(ws::TSocket, const ws::TSockAddr*, int);
    using TGetSockName = int(KORVANE_WINAPI*)(ws::TSocket, ws::TSockAddr*, int*);
    ws::TSockAddr raw{};
    // The port is still zero, so bind picks one and getsockname writes it back into raw. The same
    // raw then serves as the destination, and the socket sends to itself.
    std::memcpy(&raw, &self, sizeof raw);
    ASSERT_EQ(Proc<TBind>("bind")(s, &raw, sizeof raw), 0);
    int length = sizeof raw;
    ASSERT_EQ(Proc<TGetSockName>("getsockname")(s, &raw, &length), 0);
    // The text has 31 characters and the array is filled up with zeros to 100 bytes, all of which
    // are sent.
    const char datagram[100] = "a datagram of one hundred bytes";
    ASSERT_EQ(Proc<ws::TSendToProc>("sendto")(s, datagram, sizeof datagram, 0, &raw, sizeof raw), 100);
    char small[10];
    // Linux's own recv would return 10 and cut the rest silently. Here the call must fail with
    // 10040 and still deliver the first ten bytes, "a datagram".
    EXPECT_EQ(Proc<ws::TRecvProc>("recv")(s, small, sizeof small, 0), -1);
    EXPECT_EQ(LastError(), 10040);
    EXPECT_EQ(std::memcmp(small, datagram, sizeof small), 0);
}

TEST_F(BuiltinSockets, SelectLimitsAndTimeOuts) {
    auto select = Proc<ws::TSelectProc>("select");
    ws::TFdSet set{};
    set.fd_count = 1;
    set.fd_array[0] = Udp();
    const ws::TTimeVal negative{0, -1000};
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &negative), -1);  // at once, not readable
    EXPECT_EQ(LastError(), 10022);
    const ws::TTimeVal zero{0, 0};
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &zero), 0);
    // Select rewrites the set to the ready sockets, so the count drops to 0. The handle remains in
    // fd_array[0], and the write set below takes it from there.
    EXPECT_EQ(set.fd_count, 0u);
    // One more than the 64 sockets a set may hold; the call is refused as an invalid argument.
    set.fd_count = 65;
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(LastError(), 10022);
    // An unbound datagram socket can always be written to.
    ws::TFdSet write{};
    write.fd_count = 1;
    write.fd_array[0] = set.fd_array[0];
    EXPECT_EQ(select(0, nullptr, &write, nullptr, &zero), 1);
    // Asks whether the socket is in the set that select left behind, the library's way to test a
    // single handle.
    EXPECT_EQ(Proc<int(KORVANE_WINAPI*)(ws::TSocket, ws::TFdSet*)>("__WSAFDIsSet")(write.fd_array[0], &write), 1);
}

}  // namespace
