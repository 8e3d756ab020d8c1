// SPDX-License-Identifier: MIT
#include "icmp/IdIPv6Address.h"

#include <algorithm>

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A dotted IPv4 address of four decimal parts (0 to 255, no leading zeros
// beyond a lone 0), as RFC 4291 allows it in the last 32 bits.
bool ParseDottedTail(std::string_view text, std::uint8_t* out) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
        out[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    return text.empty();
}

}  // namespace

std::optional<TIdIPv6Address> ParseIPv6Address(std::string_view text) {
    // Every IPv6 text has a colon; IPv4 addresses and names, pinged at every
    // exchange, are told apart with one search.
    if (text.find(':') == std::string_view::npos) return std::nullopt;
    TIdIPv6Address address;
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        address.Zone = std::string(text.substr(percent + 1));
        if (address.Zone.empty()) return std::nullopt;
        text = text.substr(0, percent);
    }
    if (text.size() < 2) return std::nullopt;

    // Groups before and after "::" (if any), as 16-bit values.
    std::array<std::uint8_t, 16> head{}, tail{};
    std::size_t headBytes = 0, tailBytes = 0;
    bool compressed = false;
    std::size_t at = 0;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        at = 2;
    } else if (text.front() == ':') {
        return std::nullopt;
    }
    while (at < text.size()) {
        std::array<std::uint8_t, 16>& bytes = compressed ? tail : head;
        std::size_t& used = compressed ? tailBytes : headBytes;
        // A dotted IPv4 tail takes the last 32 bits.
        const std::size_t end = std::min(text.find(':', at), text.size());
        const std::string_view piece = text.substr(at, end - at);
        if (piece.find('.') != std::string_view::npos) {
            if (end != text.size() || used + 4 > 16 || !ParseDottedTail(piece, &bytes[used])) return std::nullopt;
            used += 4;
            at = end;
            break;
        }
        if (piece.empty() || piece.size() > 4 || used + 2 > 16) return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            const int digit = HexDigitValue(c);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes[used++] = static_cast<std::uint8_t>(value >> 8);
        bytes[used++] = static_cast<std::uint8_t>(value);
        at = end;
        if (at == text.size()) break;
        // At a colon: "::" once, else one colon and another group.
        if (at + 1 < text.size() && text[at + 1] == ':') {
            if (compressed) return std::nullopt;
            compressed = true;
            at += 2;
        } else {
            ++at;
            if (at == text.size()) return std::nullopt;  // a trailing single colon
        }
    }
    if (at != text.size()) return std::nullopt;
    const std::size_t total = headBytes + tailBytes;
    // "::" stands for at least one zero group; without it all eight are given.
    if (compressed ? total > 14 : total != 16) return std::nullopt;
    std::copy_n(head.begin(), headBytes, address.Bytes.begin());
    std::copy_n(tail.begin(), tailBytes, address.Bytes.end() - static_cast<std::ptrdiff_t>(tailBytes));
    return address;
}

std::string IPv6AddressToText(const TIdIPv6Address& address) {
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{address.Bytes[2 * i]} << 8) | address.Bytes[2 * i + 1];

    // The prefixes that carry an IPv4 address in their last 32 bits show it
    // dotted: IPv4-mapped ::ffff:0:0/96, IPv4-translated ::ffff:0:0:0/96
    // and the translation prefix 64:ff9b::/96.
    const auto zero = [&](std::size_t from, std::size_t to) {
        return std::all_of(groups.begin() + static_cast<std::ptrdiff_t>(from),
                           groups.begin() + static_cast<std::ptrdiff_t>(to), [](unsigned g) { return g == 0; });
    };
    const bool mapped = (zero(0, 5) && groups[5] == 0xFFFF) || (zero(0, 4) && groups[4] == 0xFFFF && groups[5] == 0) ||
                        (groups[0] == 0x64 && groups[1] == 0xFF9B && zero(2, 6));
    const std::size_t hexGroups = mapped ? 6 : 8;

    // The longest run of two or more zero groups; the first of equal ones.
    std::size_t bestStart = hexGroups, bestLength = 0;
    for (std::size_t i = 0; i < hexGroups;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < hexGroups && groups[j] == 0) ++j;
        if (j - i > bestLength) bestStart = i, bestLength = j - i;
        i = j;
    }
    if (bestLength < 2) bestStart = hexGroups, bestLength = 0;

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < hexGroups; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        const unsigned g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (g >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                text += digits[digit];
                started = true;
            }
        }
    }
    if (mapped) {
        if (text.back() != ':') text += ':';
        for (std::size_t i = 12; i < 16; ++i) {
            if (i > 12) text += '.';
            text += std::to_string(address.Bytes[i]);
        }
    }
    if (!address.Zone.empty()) text += '%' + address.Zone;
    return text;
}

std::string HostDisplayText(const std::string& host) {
    const std::optional<TIdIPv6Address> address = ParseIPv6Address(host);
    return address ? IPv6AddressToText(*address) : host;
}

bool IsIPv4Mapped(const TIdIPv6Address& address) {
    constexpr std::array<std::uint8_t, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return address.Zone.empty() && std::equal(prefix.begin(), prefix.end(), address.Bytes.begin());
}
