// SPDX-License-Identifier: MIT
// The smoke graph's legend counts the steps it draws, in the singular for
// one, and says so when there is none.
#include "web/Pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SmokeGraph, LegendCountsTheSteps) {
    struct {
        std::size_t steps;
        const char* legend;
    } const cases[] = {{0, "nothing measured in this range</span>"}, {1, " 1 step</span>"}, {2, " 2 steps</span>"}};
    for (const auto& c : cases) {
        std::vector<history::THistoryStep> steps(c.steps);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[i].Time = 1000.0 + 60.0 * static_cast<double>(i);
            steps[i].Sent = 3;
            steps[i].Received = 3;
        }
        std::string page;
        web::AppendSmokeGraph(page, "Last hour", steps, 900.0, 1200.0);
        EXPECT_NE(page.find(c.legend), std::string::npos) << c.steps << " steps:\n" << page;
    }
}

}  // namespace
