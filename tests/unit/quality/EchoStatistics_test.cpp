// SPDX-License-Identifier: MIT
#include "quality/LinkQuality.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Rtt = std::optional<std::int64_t>;
constexpr std::nullopt_t lost = std::nullopt;

struct StatisticsCase {
    const char* name;
    std::vector<Rtt> roundTrips;
    const char* line;
};

// Figures worked out by hand: mdev is the population deviation, jitter the
// mean of |rtt[i] - rtt[i-1]| over the answered requests in sending order.
const StatisticsCase Cases[] = {
    {"OddCount", {Rtt(300), Rtt(100), Rtt(200)},
     // avg 200, mdev sqrt((100²+100²+0)/3) = 81.650, jitter (200+100)/2 = 150
     "gw(10.0.0.1): 3 sent, 3 received, 0% loss, rtt min/avg/median/max/mdev = "
     "0.100/0.200/0.200/0.300/0.082 ms, jitter 0.150 ms"},
    {"EvenCountWithLoss", {Rtt(400), lost, Rtt(100), Rtt(200), Rtt(1300)},
     // median (200+400)/2, avg 500, mdev sqrt((100²+400²+300²+800²)/4) = 474.342,
     // jitter (300+100+1100)/3 = 500; loss 1 of 5
     "gw(10.0.0.1): 5 sent, 4 received, 20% loss, rtt min/avg/median/max/mdev = "
     "0.100/0.500/0.300/1.300/0.474 ms, jitter 0.500 ms"},
    {"AllLost", {lost, lost, lost}, "gw(10.0.0.1): 3 sent, 0 received, 100% loss"},
    {"OneAnswered", {lost, Rtt(230500), lost},
     "gw(10.0.0.1): 3 sent, 1 received, 67% loss, rtt min/avg/median/max/mdev = "
     "230.500/230.500/230.500/230.500/0.000 ms, jitter 0.000 ms"},
    {"EqualRoundTrips", {Rtt(480), Rtt(480), Rtt(480), Rtt(480)},
     "gw(10.0.0.1): 4 sent, 4 received, 0% loss, rtt min/avg/median/max/mdev = "
     "0.480/0.480/0.480/0.480/0.000 ms, jitter 0.000 ms"},
    // One lost of 300 rounds to 0 %, one answered of 300 to 100 %: shown as 1 and 99.
    {"LossNeverRoundedAway",
     [] {
         std::vector<Rtt> v(300, Rtt(1000));
         v[7] = lost;
         return v;
     }(),
     "gw(10.0.0.1): 300 sent, 299 received, 1% loss, rtt min/avg/median/max/mdev = "
     "1.000/1.000/1.000/1.000/0.000 ms, jitter 0.000 ms"},
    {"AnsweredNeverShownAsAllLost",
     [] {
         std::vector<Rtt> v(300, lost);
         v[7] = Rtt(1000);
         return v;
     }(),
     "gw(10.0.0.1): 300 sent, 1 received, 99% loss, rtt min/avg/median/max/mdev = "
     "1.000/1.000/1.000/1.000/0.000 ms, jitter 0.000 ms"},
};

class EchoStatisticsTable : public testing::TestWithParam<StatisticsCase> {};

TEST_P(EchoStatisticsTable, SummaryLine) {
    const StatisticsCase& c = GetParam();
    EXPECT_EQ(quality::SummaryLine("gw", "10.0.0.1", quality::EchoStatistics(c.roundTrips)), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoStatisticsTable, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<StatisticsCase>& info) { return info.param.name; });

TEST(EchoStatistics, KeepsMicrosecondsUnrounded) {
    const std::vector<Rtt> rtts{Rtt(1), Rtt(2)};
    const quality::TEchoStatistics s = quality::EchoStatistics(rtts);
    EXPECT_DOUBLE_EQ(s.AvgUs, 1.5);
    EXPECT_DOUBLE_EQ(s.MedianUs, 1.5);
    EXPECT_DOUBLE_EQ(s.MdevUs, 0.5);
    EXPECT_DOUBLE_EQ(s.JitterUs, 1);
}

TEST(Thresholds, DegradedByEitherLimitButNeverWhenSilent) {
    std::vector<Rtt> rtts(25, Rtt(230500));
    rtts[0] = rtts[1] = rtts[2] = lost;  // 12 % loss
    const quality::TEchoStatistics s = quality::EchoStatistics(rtts);
    EXPECT_EQ(quality::DegradedText("gw", "10.0.0.1", s), "gw(10.0.0.1) degraded: 12% loss, rtt 230.500 ms");

    struct {
        const char* text;
        bool degraded;
    } const limits[] = {
        {"230.5", true},  {"230.6", false}, {",12", true},     {",12.5", false}, {"500,12", true},
        {"500,50", false}, {"", false},      {" , ", false},    {"abc,12", true}, {"-1,", false},
    };
    for (const auto& limit : limits) {
        EXPECT_EQ(quality::ThresholdsFromText(limit.text).Degraded(s), limit.degraded) << limit.text;
    }
    const std::vector<Rtt> silent{lost, lost};
    EXPECT_FALSE(quality::ThresholdsFromText("0,0").Degraded(quality::EchoStatistics(silent)));
}

// Each row: the verdicts of consecutive cycles ('h' healthy, 'd' degraded,
// 's' silent), and the standing after each ('U' up, 'D' degraded, 'S' down).
struct StreakCase {
    std::int32_t downAfter;
    std::int32_t upAfter;
    const char* verdicts;
    const char* standings;
};

TEST(VerdictStreaks, CountsCyclesInARow) {
    const StreakCase cases[] = {
        {1, 1, "hsshdhs", "USSUDUS"},
        {3, 2, "hsshssshhs", "UUUUUUSSUU"},  // a silent cycle between answered ones never counts
        {3, 2, "sssshsh", "UUSSSSS"},          // an answered cycle between silent ones never recovers
        {2, 2, "hdhddhhdd", "UUUUDDUUD"},
        {2, 1, "ddssdd", "UDDSUD"},            // degraded, then down; back, degraded again once confirmed
        {0, -5, "shd", "SUD"},                 // counts below 1 are 1
    };
    for (const StreakCase& c : cases) {
        quality::TVerdictStreaks streaks(c.downAfter, c.upAfter);
        std::string got;
        for (const char* v = c.verdicts; *v != 0; ++v) {
            const quality::TLinkVerdict verdict =
                *v == 'h' ? quality::TLinkVerdict::Healthy : *v == 'd' ? quality::TLinkVerdict::Degraded : quality::TLinkVerdict::Silent;
            const quality::TLinkStanding s = streaks.Observe(verdict);
            got += s.Down ? 'S' : s.Degraded ? 'D' : 'U';
        }
        EXPECT_EQ(got, c.standings) << c.downAfter << "/" << c.upAfter << " " << c.verdicts;
    }
}

TEST(VerdictStreaks, NewCountsKeepTheCyclesAlreadyCounted) {
    // A reload from DownAfter=3 to 2 after two silent cycles: the third is
    // not needed any more, and the standing so far is kept.
    quality::TVerdictStreaks streaks(3, 1);
    EXPECT_FALSE(streaks.Observe(quality::TLinkVerdict::Silent).Down);
    EXPECT_FALSE(streaks.Observe(quality::TLinkVerdict::Silent).Down);
    quality::TVerdictStreaks reloaded = streaks.WithCounts(2, 1);
    EXPECT_FALSE(reloaded.Standing().Down);
    EXPECT_TRUE(reloaded.Observe(quality::TLinkVerdict::Silent).Down);
    EXPECT_TRUE(reloaded.WithCounts(5, 3).Observe(quality::TLinkVerdict::Healthy).Down);  // UpAfter=3 now
}

}  // namespace
