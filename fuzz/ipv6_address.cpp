// SPDX-License-Identifier: MIT
// Fuzzes the reading of IPv6 address texts (host values of the settings):
// whatever reads as an address has one RFC 5952 form, which reads back as
// the same address and is its own form.
#include "icmp/IdIPv6Address.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<TIdIPv6Address> address = ParseIPv6Address(text);
    if (!address) return 0;
    const std::string form = IPv6AddressToText(*address);
    const std::optional<TIdIPv6Address> again = ParseIPv6Address(form);
    if (!again || *again != *address || IPv6AddressToText(*again) != form) std::abort();
    if (form.size() > text.size() + 16) std::abort();  // never longer than some compressed text
    return 0;
}
