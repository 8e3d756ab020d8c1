// SPDX-License-Identifier: MIT
#include "web/HostCheck.h"

#include "platform/ListeningSocket.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace web {

namespace {

// Judges a request's Host value against the listener's address, its port and a list of extra
// names. The constructor notes once whether the address is a wildcard; Names then splits the value
// into name and port and tries the extra names, the port, localhost and address literals in that
// order. HostNamesSetting makes the list of names from the text of the setting.
bool SameHostName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// "127.0.0.1" or "[::1]".
std::optional<platform::TAddressLiteral> Literal(std::string_view text) {
    // Brackets and family must agree: a bracketed IPv4 address or a bare IPv6 one gives nullopt.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        const auto literal = platform::ParseAddressLiteral(text.substr(1, text.size() - 2));
        return literal && literal->V6 ? literal : std::nullopt;
    }
    const auto literal = platform::ParseAddressLiteral(text);
    return literal && !literal->V6 ? literal : std::nullopt;
}

bool Wildcard(const platform::TAddressLiteral& literal) {
    return std::all_of(literal.Bytes.begin(), literal.Bytes.end(), [](unsigned char b) { return b == 0; });
}

}  // namespace

// An address that is no literal leaves FAnyAddress false.
THostCheck::THostCheck(std::string_view address, unsigned port, std::vector<std::string> names)
    : FAddress(address), FPort(port), FNames(std::move(names)) {
    const auto own = Literal(FAddress);
    FAnyAddress = own && Wildcard(*own);
}

bool THostCheck::Names(std::string_view host) const {
    // name, or name:port; an IPv6 literal in brackets.
    std::string_view name = host;
    std::optional<std::string_view> port;
    const std::size_t close = host.starts_with('[') ? host.find(']') : std::string_view::npos;
    // In a bracketed host the search starts at the bracket's end, past the colons of the address:
    // "[::1]:8080" has its bracket at 4 and its port's colon at 5.
    const std::size_t colon = host.starts_with('[') ? (close == std::string_view::npos ? close : host.find(':', close))
                                                    : host.find(':');
    if (host.starts_with('[') && close == std::string_view::npos) return false;
    if (colon != std::string_view::npos) {
        // Between the bracket and the port's colon nothing may stand, so "[::1]x:80" is turned
        // down.
        if (host.starts_with('[') && colon != close + 1) return false;
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    } else if (host.starts_with('[') && close + 1 != host.size()) {
        return false;
    }
    if (name.empty()) return false;
    // Ahead of the port check, because a listed name is accepted with whatever port follows it.
    for (const std::string& allowed : FNames) {
        if (SameHostName(name, allowed)) return true;
    }
    if (port) {
        unsigned number = 0;
        const auto result = std::from_chars(port->data(), port->data() + port->size(), number);
        // The whole text must be the number: "8080x" stops short of the end, and a value too large
        // for unsigned sets ec.
        if (port->empty() || result.ec != std::errc() || result.ptr != port->data() + port->size() || number != FPort) {
            return false;
        }
    }
    if (SameHostName(name, "localhost")) return true;
    const auto named = Literal(name);
    if (!named) return false;
    if (FAnyAddress) return true;
    // Compares the parsed forms, not the spelling. If FAddress is no literal, its side is nullopt
    // and the result is false.
    return named == Literal(FAddress);
}

std::vector<std::string> HostNamesSetting(std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(", \t", at);
        const std::string_view name = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // In "a, b" the blank after the comma yields an empty piece, which is dropped here.
        if (!name.empty()) names.emplace_back(name);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return names;
}

}  // namespace web
