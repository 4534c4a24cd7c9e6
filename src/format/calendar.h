// Calendar arithmetic of recording dates: the proleptic Gregorian calendar,
// days counted from 1970-01-01.
#pragma once

#include <cstdint>

namespace zeb {

bool leapYear(int64_t year);

// The days of `month` (1-12) of `year`; 0 for a month out of range.
int32_t daysInMonth(int64_t year, int64_t month);

// Days from 1970-01-01 to a date (negative before it).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

// The date `days` after 1970-01-01.
void civilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day);

}  // namespace zeb
