// SPDX-License-Identifier: MIT
#include "icmp/IdStack.h"

#include "icmp/IdException.h"
#include "icmp/IdIPv6Address.h"
#include "platform/HostLookup.h"
#include "platform/StrToInt.h"

#include <algorithm>
#include <cctype>

namespace {

// A text in a fixed array, ended by a zero byte or by the array's end.
template <std::size_t N>
std::string FixedText(const char (&field)[N]) {
    return std::string(field, std::find(field, field + N, '\0'));
}

}  // namespace

TIdStackVersionWinsock::TIdStackVersionWinsock(const ws::TWsaData& data) {
    Version = data.wVersion;
    HighVersion = data.wHighVersion;
    MaxSockets = data.iMaxSockets;
    MaxUdpDg = data.iMaxUdpDg;
    Description = FixedText(data.szDescription);
    SystemStatus = FixedText(data.szSystemStatus);
    Name = "Winsock stack";
}

// Cuts the piece before the first delimiter off text, and the delimiter with it: "a.b.c" with "."
// returns "a" and leaves "b.c". Without a delimiter the whole text is the piece.
std::string FetchToken(std::string& text, std::string_view delimiter) {
    const std::size_t at = text.find(delimiter);
    if (at == std::string::npos) {
        std::string piece = std::move(text);
        // A moved-from string has no specified content, so it is emptied explicitly for callers
        // that go on reading text.
        text.clear();
        return piece;
    }
    std::string piece = text.substr(0, at);
    text.erase(0, at + delimiter.size());
    return piece;
}

ws::TSocket TIdStack::CreateSocket(std::int32_t socketType, std::int32_t protocol) {
    const ws::TSocket socket = SysSocket(ws::AfInet, socketType, protocol);
    if (socket == ws::InvalidSocket) throw EIdInvalidSocket();
    return socket;
}

namespace {

bool IsLocalhost(std::string_view host) {
    constexpr std::string_view name = "LOCALHOST";
    // The sizes are compared first because this form of std::equal reads as many characters of
    // name as host has. Only host is raised to upper case, so name must stay in capitals.
    return host.size() == name.size() &&
           std::equal(host.begin(), host.end(), name.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

bool IsByteValue(std::string_view part) {
    const std::optional<std::int32_t> value = TryStrToInt(part);
    return value && *value >= 0 && *value < 256;
}

// FetchToken on a view: the cycle asks this of every host it pings, and the
// copies of the text would cost more than the test.
std::string_view NextToken(std::string_view& text, char delimiter) {
    const std::size_t at = text.find(delimiter);
    const std::string_view piece = text.substr(0, at);
    // With no delimiter left the view becomes empty. Without that case npos + 1 would wrap to 0,
    // and each further call would return the same piece again.
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
    return piece;
}

// The common form of an address text, four parts of one to three decimal
// digits up to 255, read in one pass; the general reading gives the same
// for it, and takes every other text.
bool PlainDottedQuad(std::string_view text, TIdIPv4Bytes& address) {
    std::size_t at = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // At most four digits are read, so value stays below 10000 however long the run is. "1234"
        // then fails on its digit count and "256" on its value; leading zeros are decimal, so
        // "010" is 10.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4; ++at, ++digits) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        // Bytes are stored as they are read, so a refused text can leave some behind: "1.2.x" has
        // already written 1 and 2. Callers must not use address after false.
        address[part] = static_cast<std::uint8_t>(value);
    }
    return at == text.size();
}

bool IsAddressText(const std::string& text) {
    if (TIdIPv4Bytes plain{}; PlainDottedQuad(text, plain)) return true;
    std::string_view rest = text;
    const std::string_view part1 = NextToken(rest, '.');
    const std::string_view part2 = NextToken(rest, '.');
    const std::string_view part3 = NextToken(rest, '.');
    // The fourth part is all that remains, further dots included: for "1.2.3.4.5" it is "4.5", not
    // "4".
    return IsByteValue(part1) && IsByteValue(part2) && IsByteValue(part3) && IsByteValue(rest);
}

std::string DottedAddress(const TIdIPv4Bytes& address) {
    char text[15];  // the longest, "255.255.255.255"
    std::size_t length = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) text[length++] = '.';
        const unsigned value = address[i];
        if (value >= 100) text[length++] = static_cast<char>('0' + value / 100);
        // The test is on the whole value, not on the digit, so that an inner zero is kept: 205
        // gives 2, then 20 % 10 = 0, then 5. For 7 both upper digits are left out.
        if (value >= 10) text[length++] = static_cast<char>('0' + value / 10 % 10);
        text[length++] = static_cast<char>('0' + value % 10);
    }
    return std::string(text, length);
}

}  // namespace

std::int32_t TIdStack::SysGetSockOpt(ws::TSocket, std::int32_t, std::int32_t, void*, std::int32_t&) {
    return -1;
}

// Goes from the tests that need no lookup to the one that does: only a host that is neither
// localhost nor an address text of either accepted kind reaches SysHostByName.
std::string TIdStack::ResolveHost(const std::string& host) {
    if (IsLocalhost(host)) return "127.0.0.1";
    // An address text goes out as written: the send converts it.
    if (IsIPAddress(host)) return host;
    // An IPv4-mapped IPv6 text (::ffff:a.b.c.d) is that IPv4 address.
    if (const std::optional<TIdIPv6Address> mapped = ParseIPv6Address(host); mapped && IsIPv4Mapped(*mapped)) {
        return AddressToText({mapped->Bytes[12], mapped->Bytes[13], mapped->Bytes[14], mapped->Bytes[15]});
    }
    return SysHostByName(host);
}

// Follows the same order as TIdStack::ResolveHost but needs no stack object: the helpers are this
// file's own, and the lookup returns its error directly, so SysLastError is not involved.
std::string ResolveHostApart(const std::string& host) {
    if (IsLocalhost(host)) return "127.0.0.1";
    if (IsAddressText(host)) return host;
    if (const std::optional<TIdIPv6Address> mapped = ParseIPv6Address(host); mapped && IsIPv4Mapped(*mapped)) {
        return DottedAddress({mapped->Bytes[12], mapped->Bytes[13], mapped->Bytes[14], mapped->Bytes[15]});
    }
    TIdIPv4Bytes found{};
    if (const std::int32_t error = platform::LookupIPv4Host(host, found); error != 0) {
        throw EIdSocketError(error, SocketErrorMessage(error));
    }
    return DottedAddress(found);
}

bool TIdStack::IsIPAddress(const std::string& text) { return IsAddressText(text); }

bool IsIPv4AddressText(const std::string& text) { return IsAddressText(text); }

std::string TIdStack::AddressToText(const TIdIPv4Bytes& address) { return DottedAddress(address); }

TIdIPv4Bytes TIdStack::TextToAddress(const std::string& text) {
    TIdIPv4Bytes address{};
    // A refused text may have left bytes in address; the loop below overwrites all four.
    if (PlainDottedQuad(text, address)) return address;
    std::string_view rest = text;
    for (std::uint8_t& byte : address) {
        // Only the low eight bits are kept, so a part of 300 becomes 44 and is not refused here. A
        // caller that needs the range checked asks IsIPAddress first.
        byte = static_cast<std::uint8_t>(StrToInt(NextToken(rest, '.')) & 0xFF);
    }
    return address;
}

bool TIdStack::CheckForSocketError(std::int32_t result) {
    return CheckForSocketError(result, {});
}

// False means the call succeeded, true that it failed with an error listed in ignore. For other
// errors it does not return, since RaiseSocketError throws.
bool TIdStack::CheckForSocketError(std::int32_t result, std::span<const std::int32_t> ignore) {
    if (result != -1) return false;
    // Read before any other socket call, which could replace the last error.
    const std::int32_t error = SysLastError();
    if (std::find(ignore.begin(), ignore.end(), error) != ignore.end()) return true;
    RaiseSocketError(error);
}

void TIdStack::RaiseSocketError(std::int32_t error) {
    throw EIdSocketError(error, SocketErrorText(error));
}
