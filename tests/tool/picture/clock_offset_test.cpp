// The camera clock's offset: what --clock-offset reads (both of its forms,
// the sign, its limits and its mistakes), and the recording date and time it
// shifts across midnight, month and year ends, 29 February and a date that
// has no time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/common.h"
#include "picture/naming.h"

namespace dvstill {
namespace {

TEST(ClockOffset, ReadsBothFormsWithTheirSign) {
    struct Case {
        std::string text;
        int64_t years;
        int64_t seconds;
    };
    const std::vector<Case> cases = {
        {"+37y", 37, 0},
        {"-62y", -62, 0},
        {"1d", 0, 86400},
        {"-2h30m", 0, -9000},
        {"1y2d3h4m5s", 1, 2 * 86400 + 3 * 3600 + 4 * 60 + 5},
        {"90s", 0, 90},  // a unit's number is not held to its clock range
        {"-1:14:00:00", 0, -(86400 + 14 * 3600)},
        {"+00:00:01", 0, 1},
        {"0:23:59:59", 0, 86399},
        {"180000d", 0, int64_t{180000} * 86400},
        {"-500y", -500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ClockOffset offset = parseClockOffset(c.text);
        EXPECT_EQ(offset.years, c.years);
        EXPECT_EQ(offset.seconds, c.seconds);
    }
}

TEST(ClockOffset, MistakesAreUsageFailures) {
    for (const std::string text :
         {"",     "+",         "-",    "y",         "1",          "1x",       "1d1y",
          "1h1h", "1y-2d",     "1:2",  "1:2:3:4:5", "1:24:00:00", "00:60:00", "1h:00",
          "+ 1d", "12345678s", "501y", "-180001d",  "1d ",        "1.5h"}) {
        SCOPED_TRACE(text);
        try {
            parseClockOffset(text);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.exitCode(), kExitUsage);
            EXPECT_NE(std::string(failure.what()).find("--clock-offset"), std::string::npos)
                << failure.what();
        }
    }
}

zeb::FramePacks recordedAt(int32_t year, int32_t month, int32_t day, int32_t hours = -1,
                           int32_t minutes = 0, int32_t seconds = 0) {
    zeb::FramePacks packs;
    packs.date.state = zeb::PackState::Valid;
    packs.date.value.year = year;
    packs.date.value.month = month;
    packs.date.value.day = day;
    if (hours >= 0) {
        packs.time.state = zeb::PackState::Valid;
        packs.time.value.hours = hours;
        packs.time.value.minutes = minutes;
        packs.time.value.seconds = seconds;
    }
    return packs;
}

TEST(ClockOffset, ShiftsTheRecordingDateAndTime) {
    struct Case {
        const char* offset;
        zeb::FramePacks recorded;
        std::string date;
        std::string time;  // "" for none
    };
    const std::vector<Case> cases = {
        {"-1:14:00:00", recordedAt(2001, 7, 4, 10, 20, 30), "2001-07-02", "20:20:30"},
        {"+00:00:01", recordedAt(1999, 12, 31, 23, 59, 59), "2000-01-01", "00:00:00"},
        {"-1s", recordedAt(2000, 3, 1, 0, 0, 0), "2000-02-29", "23:59:59"},
        {"+1d", recordedAt(2001, 2, 28, 12), "2001-03-01", "12:00:00"},
        // A clock never set, or a year read wrongly: whole years.
        {"+37y", recordedAt(1967, 5, 6, 7, 8, 9), "2004-05-06", "07:08:09"},
        {"+1y", recordedAt(2004, 2, 29, 9), "2005-02-28", "09:00:00"},
        {"-4y", recordedAt(2004, 2, 29, 9), "2000-02-29", "09:00:00"},
        // The years first, then the rest: 2004-02-29 is 2005-02-28, then a day on.
        {"1y1d", recordedAt(2004, 2, 29, 9), "2005-03-01", "09:00:00"},
        // A date alone takes the whole days of the offset.
        {"-1d23h", recordedAt(2001, 1, 1), "2000-12-31", ""},
        {"+23h", recordedAt(2001, 1, 1), "2001-01-01", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const zeb::FramePacks shifted = shiftClock(c.recorded, parseClockOffset(c.offset));
        EXPECT_EQ(dateText(shifted), c.date);
        EXPECT_EQ(timeText(shifted), c.time);
        EXPECT_EQ(shifted.time.state, c.recorded.time.state);
    }

    // No date: nothing to shift, not even a time alone.
    zeb::FramePacks timeOnly = recordedAt(2001, 1, 1, 10);
    timeOnly.date.state = zeb::PackState::Absent;
    EXPECT_EQ(timeText(shiftClock(timeOnly, parseClockOffset("+1h"))), "10:00:00");
}

}  // namespace
}  // namespace dvstill
