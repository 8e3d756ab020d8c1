// SPDX-License-Identifier: MIT
#include "icmp/concurrent/HostError.h"

#include "icmp/IdException.h"
#include "platform/SameText.h"

namespace icmp::concurrent {

// Decides from a setting's text and an exception's type whether a failure ends one host's turn.
bool ContinuesOnHostError(std::string_view setting) { return SameText(setting, "Continue"); }

bool IsHostError(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        // The type shows only on rethrow; classes derived from EIdSocketError match too.
        std::rethrow_exception(error);
    } catch (const EIdSocketError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace icmp::concurrent
