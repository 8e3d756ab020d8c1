// SPDX-License-Identifier: MIT
// Maintenance windows: the texts that are windows and those that are not,
// and when the maintenance in force at a moment ends, in a zone with
// daylight saving (Berlin: CET, and CEST from 2026-03-29 01:00 UTC to
// 2026-10-25 01:00 UTC), by a fixed rule and, where the system has it, by
// the system's own zone data.
#include "alerts/Maintenance.h"

#include "platform/ZoneOffset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Checks how window texts are parsed and when the maintenance in force at a moment ends. Utc makes
// moments by asking LocalMoment for a zone with offset zero. ExpectEnds runs the whole EndCases
// table against the zone it is given, so the fixed rule and the system's zone data must give the
// same answers. The moments in the table are UTC but the expected ends are local text, so each
// case also passes through the zone's offset on the way back. The last two tests look at the
// parser alone and need no zone.
std::int64_t Utc(int y, int mo, int d, int h, int mi) {
    return alerts::LocalMoment(y, mo, d, h * 60 + mi, [](std::int64_t) { return std::int64_t{0}; });
}

// Gives the offset in seconds east of UTC. The first moment of summer time counts as summer and
// its last boundary as winter: 2026-03-29 01:00 UTC gives 7200, 2026-10-25 01:00 UTC gives 3600.
// The rule holds for 2026 only, so cases must stay within that year.
std::int64_t Berlin2026(std::int64_t moment) {
    return moment >= Utc(2026, 3, 29, 1, 0) && moment < Utc(2026, 10, 25, 1, 0) ? 7200 : 3600;
}

// A case compares to the minute, and an empty end stands for no open window, not for an unknown
// one.
struct EndCase {
    const char* windows;
    std::int64_t now;   // UTC
    const char* end;    // local, "" when no window is open
    const char* why;
};

// Local times in the comments; Berlin is UTC+1 in winter.
const EndCase EndCases[] = {
    {"Sun 02:00 3h", Utc(2026, 12, 20, 2, 30), "2026-12-20 05:00", "weekly, Sunday 03:30"},
    {"Sun 02:00 3h", Utc(2026, 12, 20, 4, 0), "", "the end belongs to the next moment"},
    {"Sun 02:00 3h", Utc(2026, 12, 20, 0, 59), "", "one minute before the start"},
    {"daily 23:00 2h", Utc(2026, 12, 20, 23, 30), "2026-12-21 01:00", "across midnight, 00:30 next day"},
    {"Mon-Fri 12:00 30m", Utc(2026, 12, 18, 11, 10), "2026-12-18 12:30", "Friday is in Mon-Fri"},
    {"Mon-Fri 12:00 30m", Utc(2026, 12, 19, 11, 10), "", "Saturday is not"},
    {"Fri-Mon 08:00 1h", Utc(2026, 12, 20, 7, 30), "2026-12-20 09:00", "a range across the week's end"},
    {"Fri-Mon 08:00 1h", Utc(2026, 12, 16, 7, 30), "", "Wednesday is outside it"},
    {"sat,SUN 08:00 1h", Utc(2026, 12, 19, 7, 0), "2026-12-19 09:00", "a list, any case"},
    {"2026-12-20 02:00 2h", Utc(2026, 12, 20, 2, 59), "2026-12-20 04:00", "once"},
    {"2026-12-20 02:00 2h", Utc(2026, 12, 27, 2, 0), "", "once is once"},
    {"Sat 22:00 1d", Utc(2026, 12, 20, 12, 0), "2026-12-20 22:00", "a day long, into Sunday"},
    {"daily 01:00 2h; daily 02:00 2h", Utc(2026, 12, 20, 0, 30), "2026-12-20 04:00", "overlapping windows join"},
    {"daily 01:00 1h ;daily 02:00 1h", Utc(2026, 12, 20, 0, 30), "2026-12-20 03:00", "adjacent windows join"},
    {"daily 01:00 1h; daily 03:00 1h", Utc(2026, 12, 20, 0, 30), "2026-12-20 02:00", "a gap between them does not"},
    // Spring: the clock goes from 02:00 CET to 03:00 CEST.
    {"Sun 02:30 1h", Utc(2026, 3, 29, 0, 50), "", "01:50 CET, before the skipped start"},
    {"Sun 02:30 1h", Utc(2026, 3, 29, 1, 0), "2026-03-29 04:00", "a skipped start opens when the clock resumes"},
    {"Sun 02:30 1h", Utc(2026, 3, 29, 2, 0), "", "and lasts its full hour"},
    {"Sun 01:30 1h", Utc(2026, 3, 29, 1, 10), "2026-03-29 03:30", "an hour of elapsed time over the change"},
    // Autumn: 02:00 to 03:00 is shown twice, first CEST then CET.
    {"Sun 02:30 30m", Utc(2026, 10, 25, 0, 45), "2026-10-25 02:00", "the first 02:30; ends at the second 02:00"},
    {"Sun 02:30 30m", Utc(2026, 10, 25, 1, 45), "", "not again at the second 02:30"},
    {"Sun 00:30 3h", Utc(2026, 10, 25, 1, 0), "2026-10-25 02:30", "three elapsed hours end at 02:30 CET"},
};

// The same zone opens the windows and writes the end as text. "Sun 00:30 3h" on 2026-10-25 starts
// at 00:30 CEST, 22:30 UTC the day before. Three elapsed hours later it is 01:30 UTC, which reads
// 02:30 in CET, not 03:30.
void ExpectEnds(const alerts::TZoneOffset& zone) {
    for (const EndCase& c : EndCases) {
        const auto windows = alerts::ParseMaintenanceWindows(c.windows);
        const auto end = alerts::MaintenanceEnd(windows, c.now, zone);
        EXPECT_EQ(end ? alerts::LocalMinuteText(*end, zone) : std::string(), c.end) << c.windows << ": " << c.why;
    }
}

TEST(Maintenance, WhenTheWindowInForceEnds) { ExpectEnds(Berlin2026); }

// TZ belongs to the whole process, so it is put back before the test ends, also when the zone
// turns out to be unknown.
TEST(Maintenance, TheSystemZoneDataAgrees) {
    const char* before = std::getenv("TZ");
    // The value is copied because the pointer from getenv need not stay valid once the environment
    // changes. After that, before is only asked whether the variable existed.
    const std::string saved = before ? before : "";
    // putenv places this very array in the environment without copying it, so it has to outlive
    // the function.
    static char berlin[] = "TZ=Europe/Berlin";
    putenv(berlin);
    tzset();
    // A system that lacks the zone falls back to UTC without an error. Asking for a winter and a
    // summer offset shows that both the zone and its clock change are there.
    const bool known = platform::UtcOffsetAt(Utc(2026, 1, 1, 0, 0)) == 3600 &&
                       platform::UtcOffsetAt(Utc(2026, 7, 1, 0, 0)) == 7200;
    if (known) ExpectEnds(platform::UtcOffsetAt);
    // Static for the same reason as the array above: the environment goes on pointing into this
    // string after the test.
    static std::string restore;
    restore = "TZ=" + saved;
    putenv(restore.data());
    if (!before) {
        // "TZ=" takes the variable away on Windows but means UTC to glibc,
        // which takes it away for a name without "=".
        static char noZone[] = "TZ";
        putenv(noZone);
    }
    // The C library keeps the zone it last read, so it must read the restored variable again.
    tzset();
    // GTEST_SKIP returns from the test, so it has to come after the restoring.
    if (!known) GTEST_SKIP() << "no zone data for Europe/Berlin here";
}

TEST(Maintenance, WhatAWindowHolds) {
    const auto windows = alerts::ParseMaintenanceWindows("  Mon-Fri 12:00 30m;2026-12-20 02:00 2h ; daily 3:05 1D ");
    // The elements are indexed below, so a wrong count ends the test here.
    ASSERT_EQ(windows.size(), 3u);
    // The text is kept without the spaces around the separators.
    EXPECT_EQ(windows[0].Text, "Mon-Fri 12:00 30m");
    EXPECT_FALSE(windows[0].Once);
    // One bit stands for each day of the week. Monday to Friday take bits 1 to 5, which leaves
    // bits 0 and 6 for the weekend; "daily" sets all seven, 0x7F.
    EXPECT_EQ(windows[0].Days, 0b0111110);
    EXPECT_EQ(windows[0].StartMinute, 720);
    // Lengths are in seconds, 30 * 60 = 1800, while start times are minutes after midnight, 12 *
    // 60 = 720.
    EXPECT_EQ(windows[0].Length, 1800);
    EXPECT_TRUE(windows[1].Once);
    EXPECT_EQ(windows[1].Year * 10000 + windows[1].Month * 100 + windows[1].Day, 20261220);
    EXPECT_EQ(windows[1].Length, 7200);
    EXPECT_EQ(windows[2].Days, 0x7F);
    // An hour of one digit is accepted: 3 * 60 + 5 = 185.
    EXPECT_EQ(windows[2].StartMinute, 185);
    EXPECT_EQ(windows[2].Length, 86400);
}

// Each text must be refused with a message that contains the given part. "2026-02-30" has the
// shape of a date and fails as an unreal one, while "26-12-20" has not and is refused as a day.
TEST(Maintenance, TextsThatAreNoWindows) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "it is empty"},
        {"Sun 02:00 1h;", "\"\" is not a maintenance window: it is empty"},
        {"Sun 02:00", "a day or date, a time hh:mm and a duration"},
        {"Sun 02:00 1h now", "a day or date, a time hh:mm and a duration"},
        {"Sunday 02:00 1h", "the day must be"},
        {"Mon-Fry 12:00 30m", "the day must be"},
        {"Mon- 12:00 30m", "the day must be"},
        {"2026-02-30 02:00 1h", "a real date"},
        {"2026-13-01 02:00 1h", "a real date"},
        {"26-12-20 02:00 1h", "the day must be"},
        {"Sun 24:00 1h", "hh:mm from 00:00 to 23:59"},
        {"Sun 02:60 1h", "hh:mm from 00:00 to 23:59"},
        {"Sun 0200 1h", "hh:mm from 00:00 to 23:59"},
        {"Sun 02:00 3x", "minutes (m), hours (h) or days (d)"},
        {"Sun 02:00 h", "minutes (m), hours (h) or days (d)"},
        {"Sun 02:00 -1h", "minutes (m), hours (h) or days (d)"},
        {"Sun 02:00 0m", "at most 31d"},
        {"Sun 02:00 32d", "at most 31d"},
    };
    for (const auto& c : cases) {
        try {
            alerts::ParseMaintenanceWindows(c.text);
            // Reached only when nothing was thrown, so a text wrongly taken for a window does not
            // pass unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const alerts::EMaintenanceWindow& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << " -> " << e.what();
        }
    }
}

}  // namespace
