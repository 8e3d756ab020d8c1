// SPDX-License-Identifier: MIT
#include "icmp/IdIPv6Address.h"

#include <gtest/gtest.h>

namespace {

// One text with its expected canonical form. A null form demands two things: the parser returns no
// address, and the display text is the input unchanged.
struct AddressCase {
    const char* text;
    const char* form;  // RFC 5952; nullptr: not an IPv6 address
};

// RFC 4291 text forms in, RFC 5952 out; and texts that go the IPv4 or name way.
TEST(IPv6Address, TextsAndTheirForms) {
    const AddressCase cases[] = {
        {"::1", "::1"},
        {"::", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8::0:1", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"1::", "1::"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"64:ff9b::c000:221", "64:ff9b::192.0.2.33"},
        {"::ffff:0:c000:221", "::ffff:0:192.0.2.33"},
        {"::c000:221", "::c000:221"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"FE80:0::0001%2", "fe80::1%2"},
        {"127.0.0.1", nullptr},
        {"localhost", nullptr},
        {"ip6-localhost", nullptr},
        {"", nullptr},
        {":", nullptr},
        {":::", nullptr},
        {" ::1", nullptr},
        {"::1 ", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {":1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:", nullptr},
        {"12345::1", nullptr},
        {"g::1", nullptr},
        {"::1%", nullptr},
        {"::256.0.0.1", nullptr},
        {"::1.2.3", nullptr},
        {"::01.2.3.4", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"[::1]", nullptr},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TIdIPv6Address> address = ParseIPv6Address(c.text);
        // Fatal, so that the comparison with a null form further down is never reached; a mismatch
        // ends the whole table at that row.
        ASSERT_EQ(address.has_value(), c.form != nullptr);
        EXPECT_EQ(HostDisplayText(c.text), c.form != nullptr ? c.form : c.text);
        // Texts that are no address have been checked in full by now.
        if (!address) continue;
        EXPECT_EQ(IPv6AddressToText(*address), c.form);
        // The form reads back as the same address.
        EXPECT_EQ(ParseIPv6Address(c.form), address);
    }
}

TEST(IPv6Address, BytesInNetworkOrder) {
    const auto address = ParseIPv6Address("2001:db8::102:304");
    ASSERT_TRUE(address);
    // Each group is stored high byte first: 102:304 ends up as 1, 2, 3, 4, and the "::" fills the
    // eight bytes between the two given parts with zeros.
    const std::array<std::uint8_t, 16> expected{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(address->Bytes, expected);
    EXPECT_EQ(ParseIPv6Address("::1.2.3.4")->Bytes, ParseIPv6Address("::102:304")->Bytes);
}

}  // namespace
