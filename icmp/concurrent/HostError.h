// SPDX-License-Identifier: MIT
#pragma once
// OnHostError=Continue: which failures of a host's exchange end only that
// host's turn. A socket error (a name that does not resolve, a send the
// system refuses) is about the host; anything else (a reply that cannot be
// decoded, a log that cannot be written, no memory) ends the cycle as it
// always does.
#include <exception>
#include <string_view>

namespace icmp::concurrent {

// The setting's value: true for Continue (any case); any other text, or none,
// keeps the cycle ending at the first error.
bool ContinuesOnHostError(std::string_view setting);

// Whether error is one that ends only its host's turn.
bool IsHostError(const std::exception_ptr& error) noexcept;

}  // namespace icmp::concurrent
