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

// Checks how IPv4 address texts are recognised, converted and resolved, both through GlobalStack
// and through the free functions FetchToken and ResolveHostApart. The conversion tests are plain
// comparisons. The lookup tests send each text through both resolvers, turn each outcome into a
// comparable record, and demand that the records match. Texts that need a real lookup run in a
// thread with its own empty network namespace, which takes root.
class Addresses : public ::testing::Test {
protected:
    TIdComponent FComponent{nullptr};
};

// A part is judged by its value, not its length: 0255 passes and 256 does not. Hexadecimal is
// accepted after $, 0x or x, and a leading blank or plus is tolerated where a trailing blank is
// not.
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

// The call removes what it returns from its argument. The double dot gives an empty token while
// "c" is still left, and an exhausted text gives an empty token too, so only the remaining text
// tells a caller whether the end is reached.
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
    // Conversion does not check the range but keeps the low 8 bits: 256 is 0x100 and gives 0, 257
    // gives 1, -1 gives 255. A caller that must refuse such texts has to ask IsIPAddress first.
    EXPECT_EQ(GlobalStack->TextToAddress("256.257.-1.1"), (TIdIPv4Bytes{0, 1, 255, 1}));
    EXPECT_THROW(GlobalStack->TextToAddress("a.b.c.d"), EConvertError);
}

// The lookup apart from the stack (the concurrent cycle's look-up thread)
// answers every text as the stack does: the same address, or the same error
// number and text.
struct TLookupOutcome {
    std::string Address;
    std::int32_t Error = 0;
    std::string Message;
    bool operator==(const TLookupOutcome&) const = default;
};

// Turns a returned address or a socket error into one value, so that two resolvers can be compared
// whichever way they end. Another kind of exception passes through and fails the test.
template <typename Resolve>
TLookupOutcome LookUp(Resolve resolve, const std::string& host) {
    try {
        return {resolve(host), 0, {}};
    } catch (const EIdSocketError& e) {
        return {{}, e.ErrorCode, e.Message()};
    }
}

void ExpectTheSameAnswerApart(const std::string& host) {
    const TLookupOutcome stack = LookUp([](const std::string& h) { return GlobalStack->ResolveHost(h); }, host);
    const TLookupOutcome apart = LookUp(ResolveHostApart, host);
    EXPECT_TRUE(stack == apart) << "\"" << host << "\": " << stack.Address << stack.Error << " against "
                                << apart.Address << apart.Error;
}

TEST_F(Addresses, LocalhostAndAddressTextsNeedNoLookup) {
    for (const char* host : {"LOCALHOST", "localhost", "LocalHost", "lOCALHOSt"}) {
        EXPECT_EQ(GlobalStack->ResolveHost(host), "127.0.0.1") << host;
        ExpectTheSameAnswerApart(host);
    }
    for (const char* host : {"10.0.0.1", "010.000.000.001", " 10.0.0.1", "$0A.0.0.1", "0.0.0.0",
                             "255.255.255.255"}) {
        EXPECT_EQ(GlobalStack->ResolveHost(host), host);
        ExpectTheSameAnswerApart(host);
    }
    EXPECT_EQ(ResolveHostApart("::ffff:10.1.2.3"), "10.1.2.3");
    ExpectTheSameAnswerApart("::ffff:10.1.2.3");
}

// Name lookups run in a network namespace of their own with no way out, so
// no query leaves this machine: a text that is no address either fails in
// the lookup or comes back changed, never as it was.
TEST_F(Addresses, OtherTextsGoToTheLookup) {
    if (!icmptest::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
    std::exception_ptr failure;
    std::thread isolated([&] {
        try {
            // Moves only the calling thread, so the other tests keep their network. It must come
            // before the first lookup.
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
                ExpectTheSameAnswerApart(host);
            }
            // The system's short form: the last of three parts fills the remaining 16 bits, so 3
            // becomes 0.3.
            EXPECT_EQ(GlobalStack->ResolveHost("1.2.3"), "1.2.0.3");
        } catch (...) {
            // An exception that left the thread function would end the process, so it is carried
            // over and rethrown after the join.
            failure = std::current_exception();
        }
    });
    isolated.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace
