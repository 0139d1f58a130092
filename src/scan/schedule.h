#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace pw {

// The scan due rule, as pure functions of a page's three fields and the current time.
// Day and week numbers come from the local time zone (localtime_r), so the zone must be
// set before the first call (tzset). Any thread.

// Years since 1900 times 365 plus the day of the year from 0. Leap days are not counted:
// 31 December of a leap year has the same number as the next 1 January.
std::int64_t DayNumber(platform::TimeValue time);
// The day number divided by 7, rounded down: blocks of seven day numbers, not weeks that
// start on a given day of the week.
std::int64_t WeekNumber(platform::TimeValue time);

// Whether a page is due at `now`. Manual pages never are; a page never scanned always is
// (unless Manual); Hourly is due more than 3600 s after the last scan, Weekly when the
// week number changed, any other frequency when the day number changed; and a page whose
// last check found no header (it failed to connect) is due in any case.
bool IsDue(std::int32_t frequency, platform::TimeValue last_scanned, bool header_empty,
           platform::TimeValue now);

}  // namespace pw
