// SPDX-License-Identifier: MIT
#include "settings/HostValue.h"

#include "icmp/IdIPv6Address.h"
#include "icmp/IdStack.h"
#include "platform/SameText.h"
#include "platform/StrToInt.h"

#include <optional>
#include <string>

namespace settings {

namespace {

bool IsIPv4Text(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        if ((part < 3) != (dot != std::string_view::npos)) return false;
        const std::optional<std::int32_t> value = TryStrToInt(text.substr(0, dot));
        if (!value || *value < 0 || *value > 255) return false;
        if (part < 3) text.remove_prefix(dot + 1);
    }
    return true;
}

// RFC 1123 with the underscore that local names often carry: labels of 1 to
// 63 letters, digits, hyphens and underscores, not beginning or ending with
// a hyphen, 253 characters at most without the final dot. A name whose last
// label is all digits is a mistyped address rather than a name.
bool IsHostName(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    bool lastAllDigits = false;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        lastAllDigits = true;
        for (const char c : label) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            if (!letter && !digit && c != '-' && c != '_') return false;
            lastAllDigits = lastAllDigits && digit;
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return !lastAllDigits;
}

}  // namespace

THostKind ClassifyHost(std::string_view value) {
    if (IsIPv4Text(value)) return THostKind::IPv4;
    if (ParseIPv6Address(value)) return THostKind::IPv6;
    if (IsHostName(value)) return THostKind::Name;
    return THostKind::Invalid;
}

THostTarget HostTargetOf(std::string_view value) {
    THostTarget target;
    std::optional<TIdIPv6Address> ipv6 = ParseIPv6Address(value);
    if (IsIPv4Text(value)) {
        target.Kind = THostKind::IPv4;
    } else if (ipv6) {
        target.Kind = THostKind::IPv6;
    } else if (IsHostName(value)) {
        target.Kind = THostKind::Name;
    }
    // The cycles' own order: an IPv6 address first (one that maps an IPv4
    // address goes the IPv4 way), then what needs no look-up.
    if (ipv6 && !IsIPv4Mapped(*ipv6)) {
        target.Way = THostWay::IPv6;
        target.IPv6 = ipv6->Bytes;
    } else if (ipv6 || SameText(value, "localhost") || IsIPv4AddressText(std::string(value))) {
        target.Way = THostWay::Address;
    }
    return target;
}

TIdIPv6Address IPv6AddressOf(const THostTarget& target, std::string_view value) {
    TIdIPv6Address address;
    address.Bytes = target.IPv6;
    // As the address's reading takes it: everything after the first '%'.
    if (const std::size_t percent = value.find('%'); percent != std::string_view::npos) {
        address.Zone = std::string(value.substr(percent + 1));
    }
    return address;
}

}  // namespace settings
