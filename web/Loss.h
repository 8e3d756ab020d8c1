// SPDX-License-Identifier: MIT
#pragma once
// The share of echo requests that went unanswered, as the pages and the
// JSON show it: a fraction from 0 to 1, 0 when none went out. Every figure
// of loss on a page or in a document comes from here, so that they agree to
// the last digit.
#include <cstdint>

namespace web {

inline double LossFraction(std::uint64_t sent, std::uint64_t received) {
    return sent ? 1.0 - static_cast<double>(received) / static_cast<double>(sent) : 0;
}

}  // namespace web
