// SPDX-License-Identifier: MIT
#pragma once
// What a host's value in [Hosts] is: an IPv4 address as the stack reads one
// (four byte values, each in the integer forms the settings allow), an IPv6
// address (with its zone), a name to look up, or none of them.
#include "icmp/IdIPv6Address.h"

#include <string_view>

namespace settings {

enum class THostKind { IPv4, IPv6, Name, Invalid };

THostKind ClassifyHost(std::string_view value);

// How a cycle reaches a host: an address taken as written (an IPv4 text as
// the stack reads one, localhost, an IPv4 address written as IPv6), an IPv6
// address, or a name looked up (every other text: one that is no name at
// all fails there, with the look-up's own error).
enum class THostWay { Address, IPv6, Lookup };

// A host's value classified once, where the settings are read. What needs
// the running system stays with the cycle: an address text's bytes come
// from the socket stack, and a zone's interface index is looked up each
// cycle, since interfaces come and go while the service runs.
struct THostTarget {
    THostKind Kind = THostKind::Invalid;  // as -check names it
    THostWay Way = THostWay::Lookup;
    TIdIPv6Address IPv6;  // THostWay::IPv6: the address and its zone

    bool operator==(const THostTarget&) const = default;
};

THostTarget HostTargetOf(std::string_view value);

}  // namespace settings
