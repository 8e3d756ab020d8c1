// SPDX-License-Identifier: MIT
#pragma once
// IPv6 address texts: the forms of RFC 4291 (eight groups, "::" for a run of
// zero groups, a dotted IPv4 address in the last 32 bits) with an optional
// "%zone" for a link-local scope, read into sixteen bytes; and the one text
// of RFC 5952 that the log, the alerts and the metrics show for an address.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Sixteen address bytes in network order, and the zone as written after
// "%" (empty: none).
struct TIdIPv6Address {
    std::array<std::uint8_t, 16> Bytes{};
    std::string Zone;

    bool operator==(const TIdIPv6Address&) const = default;
};

// The address of an IPv6 text, or nothing for any other text (an IPv4
// address, a host name, blanks around the address, an empty zone).
std::optional<TIdIPv6Address> ParseIPv6Address(std::string_view text);

// ::ffff:a.b.c.d without a zone: an IPv4 host written as IPv6, which both
// cycles ping as that IPv4 address.
bool IsIPv4Mapped(const TIdIPv6Address& address);

// RFC 5952: lower-case hexadecimal without leading zeros, the longest run of
// two or more zero groups (the first of equal runs) as "::", the last 32
// bits dotted under the prefixes that carry an IPv4 address (::ffff:0:0/96,
// ::ffff:0:0:0/96, 64:ff9b::/96); the zone, if any, after "%".
std::string IPv6AddressToText(const TIdIPv6Address& address);

// A host text as the log and the alerts show it: an IPv6 address in its
// RFC 5952 form, every other text (IPv4 addresses and names) unchanged.
std::string HostDisplayText(const std::string& host);
