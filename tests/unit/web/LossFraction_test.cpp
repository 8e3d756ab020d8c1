// SPDX-License-Identifier: MIT
// The loss the pages and the JSON show: the same arithmetic they each had
// before they shared it, to the last bit.
#include "web/Loss.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LossFraction, MatchesTheShareOfUnansweredRequests) {
    struct {
        std::uint32_t sent, received;
    } const cases[] = {{0, 0}, {1, 0}, {1, 1}, {3, 1}, {3, 2}, {7, 3}, {20, 19}, {4294967295u, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + "/" + std::to_string(c.received));
        const double before = c.sent ? 1.0 - static_cast<double>(c.received) / c.sent : 0;
        EXPECT_EQ(web::LossFraction(c.sent, c.received), before);
    }
    EXPECT_EQ(web::LossFraction(0, 0), 0.0);
    EXPECT_EQ(web::LossFraction(4, 0), 1.0);
    EXPECT_EQ(web::LossFraction(4, 4), 0.0);
}

}  // namespace
