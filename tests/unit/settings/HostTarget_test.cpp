// SPDX-License-Identifier: MIT
#include "icmp/IdComponent.h"
#include "icmp/IdIPv6Address.h"
#include "icmp/IdIcmpV6Echo.h"
#include "icmp/IdStack.h"
#include "platform/SameText.h"
#include "settings/HostValue.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using settings::THostKind;
using settings::THostWay;

// The way the concurrent cycle used to decide each host at every
// preparation, from the text and the running stack: the reading's target
// must decide the same for every text.
THostWay WayAtPreparation(const std::string& value) {
    if (IPv6AddressTarget(value)) return THostWay::IPv6;
    if (!SameText(value, "localhost") && !GlobalStack->IsIPAddress(value) && !ParseIPv6Address(value)) {
        return THostWay::Lookup;
    }
    return THostWay::Address;
}

class HostTarget : public ::testing::Test {
protected:
    TIdComponent FComponent{nullptr};  // the stack the old decision asked
};

TEST_F(HostTarget, EachTextTakesTheWayThePreparationTook) {
    struct TCase {
        const char* Text;
        THostKind Kind;
        THostWay Way;
    };
    const TCase cases[] = {
        {"127.0.0.1", THostKind::IPv4, THostWay::Address},
        {"0001.2.3.0255", THostKind::IPv4, THostWay::Address},
        {"$7f.0.0.1", THostKind::IPv4, THostWay::Address},  // the stack reads every integer form
        {"0x7F.0X0.x0.1", THostKind::IPv4, THostWay::Address},
        {"+1.2.3.4", THostKind::IPv4, THostWay::Address},
        {"1. 2. 3. 4", THostKind::IPv4, THostWay::Address},
        {"localhost", THostKind::Name, THostWay::Address},  // never looked up
        {"LocalHost", THostKind::Name, THostWay::Address},
        {"::1", THostKind::IPv6, THostWay::IPv6},
        {"fe80::1%lo", THostKind::IPv6, THostWay::IPv6},
        {"fe80::1%no-such-interface", THostKind::IPv6, THostWay::IPv6},
        {"::ffff:127.0.0.1", THostKind::IPv6, THostWay::Address},  // an IPv4 address written as IPv6
        {"::ffff:127.0.0.1%lo", THostKind::IPv6, THostWay::IPv6},  // with a zone it maps nothing
        {"gw_1.example", THostKind::Name, THostWay::Lookup},
        {"no-such-host.invalid", THostKind::Name, THostWay::Lookup},
        {"localhost.", THostKind::Name, THostWay::Lookup},
        // What is neither goes to the look-up, which fails with its own error.
        {"256.1.1.1", THostKind::Invalid, THostWay::Lookup},
        {"1.2.3", THostKind::Invalid, THostWay::Lookup},
        {"1.2.3.4.5", THostKind::Invalid, THostWay::Lookup},
        {"10.0.0.1 ", THostKind::Invalid, THostWay::Lookup},
        {"fe80::1%", THostKind::Invalid, THostWay::Lookup},
        {"[::1]", THostKind::Invalid, THostWay::Lookup},
        {"-bad-.example", THostKind::Invalid, THostWay::Lookup},
        {"two words", THostKind::Invalid, THostWay::Lookup},
        {"", THostKind::Invalid, THostWay::Lookup},
    };
    for (const TCase& c : cases) {
        const std::string text = c.Text;
        const settings::THostTarget target = settings::HostTargetOf(text);
        EXPECT_EQ(target.Way, WayAtPreparation(text)) << text;
        EXPECT_EQ(target.Way, c.Way) << text;
        EXPECT_EQ(target.Kind, settings::ClassifyHost(text)) << text;  // -check's kind
        EXPECT_EQ(target.Kind, c.Kind) << text;
        if (target.Way == THostWay::IPv6) {
            // The same address, zone and interface as reading the text at each preparation.
            const TIdIPv6Target then = *IPv6AddressTarget(text);
            const TIdIPv6Target now = IPv6TargetOf(settings::IPv6AddressOf(target, text));
            EXPECT_EQ(now.Peer.Address, then.Peer.Address) << text;
            EXPECT_EQ(now.Peer.ScopeId, then.Peer.ScopeId) << text;
            EXPECT_EQ(now.Zone, then.Zone) << text;
        } else {
            EXPECT_EQ(target.IPv6, (std::array<std::uint8_t, 16>{})) << text;  // nothing held for other texts
        }
    }
}

}  // namespace
