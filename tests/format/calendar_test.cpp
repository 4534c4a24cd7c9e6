// Calendar arithmetic of recording dates: known days, leap years, and the
// two directions undoing each other over the whole range DV's two-digit
// years reach and beyond.
#include "format/calendar.h"

#include <gtest/gtest.h>

namespace zeb {
namespace {

TEST(Calendar, KnownDays) {
    struct Case {
        int64_t year, month, day, days;
    };
    for (const Case& c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{1975, 1, 1, 1826},
                          Case{2000, 2, 29, 11016}, Case{2000, 3, 1, 11017},
                          Case{2074, 12, 31, 38350}, Case{1900, 3, 1, -25508}}) {
        SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
        EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days);
        int64_t year = 0, month = 0, day = 0;
        civilFromDays(c.days, &year, &month, &day);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
    }
}

TEST(Calendar, MonthLengthsAndLeapYears) {
    EXPECT_EQ(daysInMonth(2000, 2), 29);  // divisible by 400
    EXPECT_EQ(daysInMonth(1900, 2), 28);  // by 100 only
    EXPECT_EQ(daysInMonth(2004, 2), 29);
    EXPECT_EQ(daysInMonth(2003, 2), 28);
    EXPECT_EQ(daysInMonth(2003, 4), 30);
    EXPECT_EQ(daysInMonth(2003, 12), 31);
    EXPECT_EQ(daysInMonth(2003, 0), 0);
    EXPECT_EQ(daysInMonth(2003, 13), 0);
}

TEST(Calendar, EveryDayFollowsTheOneBefore) {
    int64_t year = 1899, month = 12, day = 31;
    for (int64_t days = daysFromCivil(1900, 1, 1); days <= daysFromCivil(2100, 12, 31); ++days) {
        // The next day of the date before.
        ++day;
        if (day > daysInMonth(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
        int64_t y = 0, m = 0, d = 0;
        civilFromDays(days, &y, &m, &d);
        ASSERT_TRUE(y == year && m == month && d == day) << days;
        ASSERT_EQ(daysFromCivil(year, month, day), days);
    }
}

}  // namespace
}  // namespace zeb
