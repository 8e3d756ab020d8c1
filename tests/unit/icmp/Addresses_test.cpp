// SPDX-License-Identifier: MIT
#include "IcmpTestSupport.h"
#include "icmp/IdComponent.h"
#include "icmp/IdException.h"
#include "icmp/IdStack.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <sched.h>

namespace {

class Addresses : public ::testing::Test {
protected:
    TIdComponent FComponent{nullptr};
};

TEST_F(Addresses, IsIPAddress) {
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},         {"010.000.000.001", true}, {" 10.0.0.1", true},
        {"$0A.0.0.1", true},        {"0x0A.0X0.x0.1", true},   {"0.0.0.0", true},
        {"255.255.255.255", true},  {"+1.2.3.4", true},        {"1. 2. 3. 4", true},
        {"256.1.1.1", false},       {"1.2.3", false},          {"1.2.3.4.5", false},
        {"10.0.0.1 ", false},       {"-1.0.0.0", false},       {"", false},
        {"...", false},             {"1..2.3", false},         {"a.b.c.d", false},
        {"$FFFFFFFF.0.0.0", false}, {"1.2.3.4.", false},       {"localhost", false},
        {"0001.2.3.0255", true},    {"1.2.3.256", false},      {"1.2.3.4x", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(GlobalStack->IsIPAddress(text), expected) << text;
}

TEST_F(Addresses, FetchTokenCutsAtTheFirstDelimiter) {
    std::string text = "a.b..c";
    EXPECT_EQ(FetchToken(text, "."), "a");
    EXPECT_EQ(text, "b..c");
    EXPECT_EQ(FetchToken(text, "."), "b");
    EXPECT_EQ(FetchToken(text, "."), "");
    EXPECT_EQ(FetchToken(text, "."), "c");
    EXPECT_EQ(text, "");
    EXPECT_EQ(FetchToken(text, "."), "");
}

TEST_F(Addresses, TextAndBytes) {
    EXPECT_EQ(GlobalStack->AddressToText({10, 0, 0, 255}), "10.0.0.255");
    EXPECT_EQ(GlobalStack->AddressToText({0, 0, 0, 0}), "0.0.0.0");
    const TIdIPv4Bytes bytes{192, 168, 0, 1};
    EXPECT_EQ(GlobalStack->TextToAddress("192.168.0.1"), bytes);
    EXPECT_EQ(GlobalStack->AddressToText(GlobalStack->TextToAddress("192.168.0.1")), "192.168.0.1");
    EXPECT_EQ(GlobalStack->TextToAddress("010.000.000.001"), (TIdIPv4Bytes{10, 0, 0, 1}));
    EXPECT_EQ(GlobalStack->TextToAddress("$0A.0.0.1"), (TIdIPv4Bytes{10, 0, 0, 1}));
    EXPECT_EQ(GlobalStack->TextToAddress("0001.2.3.0255"), (TIdIPv4Bytes{1, 2, 3, 255}));
    EXPECT_EQ(GlobalStack->TextToAddress("256.257.-1.1"), (TIdIPv4Bytes{0, 1, 255, 1}));
    EXPECT_THROW(GlobalStack->TextToAddress("a.b.c.d"), EConvertError);
}

TEST_F(Addresses, LocalhostAndAddressTextsNeedNoLookup) {
    for (const char* host : {"LOCALHOST", "localhost", "LocalHost", "lOCALHOSt"}) {
        EXPECT_EQ(GlobalStack->ResolveHost(host), "127.0.0.1") << host;
    }
    for (const char* host : {"10.0.0.1", "010.000.000.001", " 10.0.0.1", "$0A.0.0.1", "0.0.0.0",
                             "255.255.255.255"}) {
        EXPECT_EQ(GlobalStack->ResolveHost(host), host);
    }
}

// Name lookups run in a network namespace of their own with no way out, so
// no query leaves this machine: a text that is no address either fails in
// the lookup or comes back changed, never as it was.
TEST_F(Addresses, OtherTextsGoToTheLookup) {
    if (!icmptest::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
    std::exception_ptr failure;
    std::thread isolated([&] {
        try {
            if (unshare(CLONE_NEWNET) != 0) throw std::runtime_error("unshare");
            for (const char* host : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "10.0.0.1 ", "-1.0.0.0", "",
                                     "localhost.", "no-such-host.invalid"}) {
                try {
                    EXPECT_NE(GlobalStack->ResolveHost(host), host);
                } catch (const EIdSocketError& e) {
                    EXPECT_GE(e.ErrorCode, 11001) << host;
                    EXPECT_LE(e.ErrorCode, 11004) << host;
                    EXPECT_EQ(e.Message(), "Socket Error # " + std::to_string(e.ErrorCode) + "\r\n");
                }
            }
            EXPECT_EQ(GlobalStack->ResolveHost("1.2.3"), "1.2.0.3");
        } catch (...) {
            failure = std::current_exception();
        }
    });
    isolated.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace
