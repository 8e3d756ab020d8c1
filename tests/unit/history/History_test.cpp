// SPDX-License-Identifier: MIT
// The history file's store: roll-ups, outages, uptime, pruning and a file
// migrated from an older schema, on real SQLite files in a temporary folder.
#include "history/HistoryStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace {

// Gives each test a database path in an empty folder of its own. The helpers build the turns, and
// the tests write them through a store and read them back from the file.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() /
               ("korvane-history-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same name can come up again in a later run, so whatever an aborted run left behind
        // goes first.
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
        FPath = (FDir / "history.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    // Stamps every turn with the cycle's time, so the helpers below can leave the time at 0. The
    // turns must stand in the order of the labels given to the store.
    static history::TCycleRecord Cycle(double time, std::vector<history::THostTurn> turns) {
        for (history::THostTurn& turn : turns) turn.Time = time;
        return {time, 0.1, std::move(turns)};
    }
    static history::THostTurn Up(std::vector<double> rtts) {
        // Counted before rtts is moved from. The count serves as both sent and received, so such a
        // turn has no loss.
        const auto received = static_cast<std::uint32_t>(rtts.size());
        return {history::TVerdict::Answered, 0, received, received, std::move(rtts)};
    }
    static history::THostTurn Silent() { return {history::TVerdict::Silent, 0, 3, 0, {}}; }
    static history::THostTurn CutOff() { return {history::TVerdict::CutOff, 0, 1, 0, {}}; }

    std::filesystem::path FDir;
    std::string FPath;
};

// A label full of SQL is only ever data.
const std::string Hostile = "x'); DROP TABLE host; --";

TEST_F(HistoryStoreTest, RollUpsOutagesAndUptimeFollowTheTurns) {
    // 1'800'000'000 is 500000 x 3600, so all turns of the next minutes fall into one hour.
    const double t0 = 1'800'000'000;  // on the hour
    {
        history::THistoryStore store(FPath, {}, {"a", Hostile});
        store.Write(Cycle(t0 + 60, {Up({1, 2, 9}), Silent()}));
        store.Write(Cycle(t0 + 120, {Up({3}), Silent()}));
        store.Write(Cycle(t0 + 180, {Silent(), CutOff()}));
        store.Write(Cycle(t0 + 240, {Up({4}), Up({5})}));
        const std::vector<history::THostUptime> uptimes = store.Uptimes(t0 + 300);
        ASSERT_EQ(uptimes.size(), 2u);
        // Three of the four turns were answered.
        EXPECT_DOUBLE_EQ(uptimes[0].Day, 0.75);
        EXPECT_DOUBLE_EQ(uptimes[0].Month, 0.75);
        // The cut-off turn judges nothing.
        EXPECT_DOUBLE_EQ(uptimes[1].Day, 1.0 / 3);
    }
    // The store is closed by now, so what follows is read from the file alone and not from
    // anything the store held in memory.
    history::TSqliteDb db(FPath, true);
    const auto cycles = history::ReadSteps(db, "a", history::THistory::TSource::Cycles, t0);
    ASSERT_EQ(cycles.size(), 4u);
    EXPECT_EQ(cycles[0].RoundTripsMs, (std::vector<double>{1, 2, 9}));
    EXPECT_DOUBLE_EQ(cycles[0].RoundTrip.Median, 2);
    // The four turns share one hourly step. Its minimum and maximum span the single echoes, 1 and
    // 9, not the medians of the turns.
    const auto hours = history::ReadSteps(db, "a", history::THistory::TSource::Hourly, t0 - 3600);
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].Turns, 4u);
    EXPECT_EQ(hours[0].Up, 3u);
    EXPECT_DOUBLE_EQ(hours[0].RoundTrip.Min, 1);
    EXPECT_DOUBLE_EQ(hours[0].RoundTrip.Max, 9);
    EXPECT_DOUBLE_EQ(hours[0].RoundTrip.Median, 3);  // mean of the medians 2, 3, 4
    EXPECT_EQ(history::ReadSteps(db, "a", history::THistory::TSource::Daily, t0 - 86400).size(), 1u);

    const auto outagesA = history::ReadOutages(db, "a", t0);
    ASSERT_EQ(outagesA.size(), 1u);
    // An outage runs from the first silent turn to the turn that answers again, not to the last
    // silent one.
    EXPECT_DOUBLE_EQ(outagesA[0].Start, t0 + 180);
    EXPECT_DOUBLE_EQ(outagesA[0].End, t0 + 240);
    // Silent, silent, cut off (no news), answered: one outage.
    const auto outagesB = history::ReadOutages(db, Hostile, t0);
    ASSERT_EQ(outagesB.size(), 1u);
    EXPECT_DOUBLE_EQ(outagesB[0].Start, t0 + 60);
    EXPECT_DOUBLE_EQ(outagesB[0].End, t0 + 240);
}

TEST_F(HistoryStoreTest, MaintenanceIsRecordedAndLeftOutOfTheUptime) {
    const double t0 = 1'800'000'000;
    // Marks a turn as taken during maintenance that lasts until end.
    const auto maintained = [](history::THostTurn turn, double end) {
        turn.MaintenanceEnd = end;
        return turn;
    };
    {
        // An empty file goes through every step of the schema.
        history::TSqliteDb old(FPath, false);
        old.Exec("PRAGMA user_version=0");
    }
    history::THistoryStore store(FPath, {}, {"a"});
    store.Write(Cycle(t0 + 60, {Up({1})}));
    store.Write(Cycle(t0 + 120, {maintained(Silent(), t0 + 300)}));
    // Comes while the window until t0 + 300 is still open and names a later end, so that window
    // grows to t0 + 400 and no second one begins.
    store.Write(Cycle(t0 + 180, {maintained(Silent(), t0 + 400)}));
    // A turn without maintenance, although the window's last known end is later: it counts as
    // silent, and the next maintained turn opens a new window.
    store.Write(Cycle(t0 + 240, {Silent()}));
    store.Write(Cycle(t0 + 300, {maintained(Up({1}), t0 + 900)}));
    const history::THostUptime uptime = store.Uptimes(t0 + 360)[0];
    // Only the turns at t0 + 60 and t0 + 240 count, one up and one silent: 1 of 2.
    EXPECT_DOUBLE_EQ(uptime.Day, 0.5);
    EXPECT_DOUBLE_EQ(uptime.Month, 0.5);
    history::TSqliteDb db(FPath, true);
    // The store has brought the file from version 0 to the current schema.
    EXPECT_EQ(db.Pragma("PRAGMA user_version"), history::HistorySchemaVersion);
    EXPECT_DOUBLE_EQ(history::ReadUptime(db, "a", t0 + 360).Week, 0.5);
    const auto windows = history::ReadMaintenance(db, "a", t0);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_DOUBLE_EQ(windows[0].Start, t0 + 120);
    EXPECT_DOUBLE_EQ(windows[0].End, t0 + 400);
    EXPECT_DOUBLE_EQ(windows[1].Start, t0 + 300);
    EXPECT_DOUBLE_EQ(windows[1].End, t0 + 900);
    // The graphs still show every turn as it was judged.
    EXPECT_EQ(history::ReadSteps(db, "a", history::THistory::TSource::Hourly, t0 - 3600)[0].Turns, 5u);
}

TEST_F(HistoryStoreTest, TheDegradedShareLeavesOutMaintenanceToo) {
    const double t0 = 1'800'000'000;
    // A degraded turn with 2 of 4 echoes received; an end of 0 means no maintenance.
    const auto degraded = [](double end) {
        history::THostTurn turn{history::TVerdict::Degraded, 0, 4, 2, {1, 2}};
        turn.MaintenanceEnd = end;
        return turn;
    };
    {
        history::THistoryStore store(FPath, {}, {"a"});
        store.Write(Cycle(t0 + 60, {Up({1})}));
        store.Write(Cycle(t0 + 120, {degraded(t0 + 900)}));
        store.Write(Cycle(t0 + 180, {degraded(t0 + 900)}));
        store.Write(Cycle(t0 + 240, {degraded(0)}));
        store.Write(Cycle(t0 + 300, {Silent()}));
        // A degraded turn still counts as up, so uptime is 2 of 3, while the degraded share is 1
        // of 3. Counting the two maintained turns would give 4 of 5 and 3 of 5.
        const history::THostUptime uptime = store.Uptimes(t0 + 360)[0];
        // Three turns judged outside the window: up, degraded, silent.
        EXPECT_DOUBLE_EQ(uptime.Day, 2.0 / 3);
        EXPECT_DOUBLE_EQ(uptime.DegradedDay, 1.0 / 3);
        EXPECT_DOUBLE_EQ(uptime.DegradedWeek, 1.0 / 3);
        EXPECT_DOUBLE_EQ(uptime.DegradedMonth, 1.0 / 3);
    }
    history::TSqliteDb db(FPath, true);
    // The reader must come to the same shares from the file as the store did above.
    const history::THostUptime read = history::ReadUptime(db, "a", t0 + 360);
    EXPECT_DOUBLE_EQ(read.DegradedDay, 1.0 / 3);
    EXPECT_DOUBLE_EQ(read.Week, 2.0 / 3);
    EXPECT_DOUBLE_EQ(read.DegradedMonth, 1.0 / 3);
}

TEST_F(HistoryStoreTest, AnOutageGoingOnAtAStopGoesOnAfterTheStart) {
    const double t0 = 1'800'000'000;
    // The store is a temporary and is gone at the end of this statement: this is the stop, with
    // the outage still open.
    history::THistoryStore(FPath, {}, {"a"}).Write(Cycle(t0, {Silent()}));
    // The host list has changed over the stop: a is now second, so its open outage has to be found
    // by label, not by position.
    history::THistoryStore store(FPath, {}, {"b", "a"});
    store.Write(Cycle(t0 + 60, {Up({1}), Silent()}));
    store.Write(Cycle(t0 + 120, {Up({1}), Up({1})}));
    history::TSqliteDb db(FPath, true);
    const auto outages = history::ReadOutages(db, "a", t0);
    ASSERT_EQ(outages.size(), 1u);
    EXPECT_DOUBLE_EQ(outages[0].Start, t0);
    // One outage across both stores, from the silent turn before the stop to the answer after it.
    EXPECT_DOUBLE_EQ(outages[0].End, t0 + 120);
    const auto recent = store.Recent(100);
    ASSERT_EQ(recent.size(), 2u);
    // Index 1 is a: its turn from before the stop and the two since.
    EXPECT_EQ(recent[1].size(), 3u);
}

TEST_F(HistoryStoreTest, PruningKeepsEachGrainForItsOwnTime) {
    const double t0 = 1'800'000'000;
    history::THistorySettings settings;
    settings.CycleHours = 1;
    settings.HourlyDays = 1;
    settings.DailyDays = 3;
    history::THistoryStore store(FPath, settings, {"a"});
    for (int day = 0; day < 5; ++day) store.Write(Cycle(t0 + day * 86400.0, {Up({1})}));
    // The extra 60 s put a turn that is exactly one or three days older than the last one just
    // past its limit. So only the last day's turn is left as a cycle and as an hourly step, while
    // the daily steps keep the last three days.
    store.Prune(t0 + 4 * 86400.0 + 60);
    history::TSqliteDb db(FPath, true);
    EXPECT_EQ(history::ReadSteps(db, "a", history::THistory::TSource::Cycles, 0).size(), 1u);
    EXPECT_EQ(history::ReadSteps(db, "a", history::THistory::TSource::Hourly, 0).size(), 1u);
    EXPECT_EQ(history::ReadSteps(db, "a", history::THistory::TSource::Daily, 0).size(), 3u);
}

TEST_F(HistoryStoreTest, AFileOfANewerVersionIsLeftAlone) {
    {
        history::TSqliteDb db(FPath, false);
        // Stands for a schema above the one this code knows.
        db.Exec("CREATE TABLE future(x); PRAGMA user_version=99");
    }
    try {
        history::THistoryStore store(FPath, {}, {"a"});
        // FAIL records the failure and returns from the test; it throws nothing, so the handler
        // below does not catch it.
        FAIL() << "opened";
    } catch (const history::ESqlite& e) {
        // Corrupt() keeps a file that is merely too new apart from a damaged one; the next test
        // shows the other side.
        EXPECT_FALSE(e.Corrupt());
        EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos);
    }
}

TEST_F(HistoryStoreTest, GarbageIsADamagedFile) {
    {
        std::FILE* file = std::fopen(FPath.c_str(), "wb");
        // About 9 KB of text, far more than SQLite's 100-byte file header, so the content is
        // judged and not a file that is empty or too short.
        for (int i = 0; i < 400; ++i) std::fputs("not a database at all. ", file);
        std::fclose(file);
    }
    try {
        history::THistoryStore store(FPath, {}, {"a"});
        FAIL() << "opened";
    } catch (const history::ESqlite& e) {
        EXPECT_TRUE(e.Corrupt()) << e.what();
    }
}

TEST(RoundTripsText, TheSortedEchoesComeBackAsTheyWere) {
    // All of these have an exact binary form and at most three decimals, so the text loses nothing
    // and the lists can be compared for equality.
    const std::vector<double> echoes{0.125, 1, 12.5, 1000.25};
    EXPECT_EQ(history::RoundTripsText(echoes), "0.125,1.000,12.500,1000.250");
    EXPECT_EQ(history::ParseRoundTrips(history::RoundTripsText(echoes)), echoes);
    // Empty text means no echoes, not one echo of 0.
    EXPECT_TRUE(history::ParseRoundTrips("").empty());
}

}  // namespace
