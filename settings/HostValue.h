// SPDX-License-Identifier: MIT
#pragma once
// What a host's value in [Hosts] is: an IPv4 address as the stack reads one
// (four byte values, each in the integer forms the settings allow), an IPv6
// address (with its zone), a name to look up, or none of them.
#include <string_view>

namespace settings {

enum class THostKind { IPv4, IPv6, Name, Invalid };

THostKind ClassifyHost(std::string_view value);

}  // namespace settings
