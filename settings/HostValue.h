// SPDX-License-Identifier: MIT
#pragma once
// What a host's value in [Hosts] is: an IPv4 address as the stack reads one
// (four byte values, each in the integer forms the settings allow), an IPv6
// address (with its zone), a name to look up, or none of them.
#include "icmp/IdIPv6Address.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace settings {

enum class THostKind : std::uint8_t { IPv4, IPv6, Name, Invalid };

THostKind ClassifyHost(std::string_view value);

// How a cycle reaches a host: an address taken as written (an IPv4 text as
// the stack reads one, localhost, an IPv4 address written as IPv6), an IPv6
// address, or a name looked up (every other text: one that is no name at
// all fails there, with the look-up's own error).
enum class THostWay : std::uint8_t { Address, IPv6, Lookup };

// A host's value classified once, where the settings are read. What needs
// the running system stays with the cycle: an address text's bytes come
// from the socket stack, and a zone's interface index is looked up each
// cycle, since interfaces come and go while the service runs. One is kept
// per host for as long as the service runs, so it holds no text: an IPv6
// address's zone is the rest of the host's value after its '%'.
struct THostTarget {
    THostKind Kind = THostKind::Invalid;  // as -check names it
    THostWay Way = THostWay::Lookup;
    std::array<std::uint8_t, 16> IPv6{};  // THostWay::IPv6: the address

    bool operator==(const THostTarget&) const = default;
};

THostTarget HostTargetOf(std::string_view value);

// The IPv6 address of a target of THostWay::IPv6, with its zone from the
// value it was classified from.
TIdIPv6Address IPv6AddressOf(const THostTarget& target, std::string_view value);

}  // namespace settings
