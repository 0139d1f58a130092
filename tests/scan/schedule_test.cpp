/*
 * Checks when a page is due for a scan, and the day and week numbers that the daily and weekly
 * cases follow. IsDue takes the current time as an argument, so the tests use fixed moments and no
 * real clock. Days are those of the local time zone, so each test first creates a TimeZone object,
 * which must live until the last check of that test.
 */
#include "scan/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "model/page_record.h"

namespace pw {
namespace {

// Sets the local time zone for one test and puts the previous one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      had_old_ = true;
      // Copied into a string because setenv may invalidate the pointer that getenv returned.
      old_ = old;
    }
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; without it, time functions could go on using the former
    // zone.
    tzset();
  }
  ~TimeZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  // Tells a TZ that was not set from one set to an empty text, so that the destructor can remove
  // the variable in the first case.
  bool had_old_ = false;
  std::string old_;
};

// Seconds since 1970 of some UTC moments.
constexpr platform::TimeValue k2024Jan02_235959 = 1704239999;
constexpr platform::TimeValue k2024Jan03_0000 = 1704240000;  // day 124*365+2, a multiple of 7
// 9 January is day 124*365+8 = 45268, still in block 45268/7 = 6466 like 3 January; 10 January is
// 45269 = 6467*7 and opens the next block.
constexpr platform::TimeValue k2024Jan09_2300 = 1704841200;
constexpr platform::TimeValue k2024Jan09_235959 = 1704844799;
constexpr platform::TimeValue k2024Jan10_0000 = 1704844800;
constexpr platform::TimeValue k2024Jan10_0030 = 1704846600;
constexpr platform::TimeValue k2024Jun10_2355 = 1718063700;
constexpr platform::TimeValue k2024Jun10_235959 = 1718063999;
constexpr platform::TimeValue k2024Jun11_0000 = 1718064000;
constexpr platform::TimeValue k2024Jun11_0500 = 1718082000;
constexpr platform::TimeValue k2024Dec31_1200 = 1735646400;
constexpr platform::TimeValue k2025Jan01_1200 = 1735732800;
constexpr platform::TimeValue k2025Jan01_235959 = 1735775999;
constexpr platform::TimeValue k2025Jan02_0000 = 1735776000;
// For the hourly row at kMax - 100: adding 3600 there would pass the 32-bit limit, though just 100
// seconds have gone by.
constexpr platform::TimeValue kMax = INT32_MAX;

// Hourly needs more than 3600 seconds to have passed, daily a new day number, weekly a new block
// of seven days. Manual is not due even after a failed check. For the other frequencies a last
// scan of 0 or an empty header makes the page due at once, whatever the time.
TEST(Schedule, DueRule) {
  TimeZone utc("UTC");
  const platform::TimeValue t = k2024Jun10_2355;
  const struct {
    const char* what;
    std::int32_t frequency;
    platform::TimeValue last_scanned;
    bool header_empty;
    platform::TimeValue now;
    bool due;
  } cases[] = {
      {"hourly, exactly an hour later", kHourly, t, false, t + 3600, false},
      {"hourly, an hour and a second later", kHourly, t, false, t + 3601, true},
      {"hourly, across midnight within the hour", kHourly, t, false, k2024Jun11_0000, false},
      {"hourly, just before 2038 does not wrap", kHourly, kMax - 100, false, kMax, false},
      {"daily, same day", kDaily, t, false, k2024Jun10_235959, false},
      {"daily, 23:55 then midnight", kDaily, t, false, k2024Jun11_0000, true},
      {"daily, 31 Dec of a leap year then 1 Jan", kDaily, k2024Dec31_1200, false, k2025Jan01_1200,
       false},
      {"daily, 31 Dec of a leap year, end of 1 Jan", kDaily, k2024Dec31_1200, false,
       k2025Jan01_235959, false},
      {"daily, 31 Dec of a leap year then 2 Jan", kDaily, k2024Dec31_1200, false, k2025Jan02_0000,
       true},
      {"weekly, start of a block to its last second", kWeekly, k2024Jan03_0000, false,
       k2024Jan09_235959, false},
      {"weekly, start of a block to the next block", kWeekly, k2024Jan03_0000, false,
       k2024Jan10_0000, true},
      {"weekly, last day of a block to the next day", kWeekly, k2024Jan09_2300, false,
       k2024Jan10_0030, true},
      {"weekly, across the block edge by a second", kWeekly, k2024Jan02_235959, false,
       k2024Jan03_0000, true},
      {"weekly, a day later within the block", kWeekly, k2024Jan03_0000, false,
       k2024Jan03_0000 + 86400, false},
      {"manual, scanned long ago", kManual, t, false, t + 400 * 86400, false},
      {"manual, never scanned", kManual, 0, false, t, false},
      {"manual, last check failed", kManual, t, true, t + 400 * 86400, false},
      {"never scanned, hourly", kHourly, 0, false, t, true},
      {"never scanned, daily", kDaily, 0, false, t, true},
      {"never scanned, weekly", kWeekly, 0, false, t, true},
      {"never scanned, frequency 9", 9, 0, false, t, true},
      {"last check failed, hourly, a minute ago", kHourly, t - 60, true, t, true},
      {"last check failed, daily, same day", kDaily, t - 60, true, t, true},
      {"last check failed, weekly, same block", kWeekly, k2024Jan03_0000, true, k2024Jan09_235959,
       true},
      {"frequency -1 is daily: same day", -1, t, false, k2024Jun10_235959, false},
      {"frequency -1 is daily: next day", -1, t, false, k2024Jun11_0000, true},
      {"frequency 4 is daily: same day", 4, t, false, k2024Jun10_235959, false},
      {"frequency 4 is daily: next day", 4, t, false, k2024Jun11_0000, true},
      {"frequency 4 is daily, not hourly", 4, t - 7200, false, t, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the rows share one EXPECT line.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsDue(c.frequency, c.last_scanned, c.header_empty, c.now), c.due);
  }
}

TEST(Schedule, DayAndWeekNumbersSkipLeapDays) {
  TimeZone utc("UTC");
  // 31 December has index 365 in a leap year, which gives 45625, the same number as 1 January
  // 2025. A page scanned on the one day is therefore not yet due on the other.
  EXPECT_EQ(DayNumber(k2024Dec31_1200), 124 * 365 + 365);
  EXPECT_EQ(DayNumber(k2025Jan01_1200), 125 * 365 + 0);
  EXPECT_EQ(DayNumber(0), 70 * 365);
  EXPECT_EQ(WeekNumber(k2024Jan03_0000), (124 * 365 + 2) / 7);
  EXPECT_EQ(WeekNumber(k2024Jan02_235959), (124 * 365 + 2) / 7 - 1);
  // The earliest time value, 1901-12-13, is read as a local date like any other.
  EXPECT_EQ(DayNumber(INT32_MIN), 1 * 365 + 346);
}

TEST(Schedule, DaysFollowTheLocalTimeZone) {
  // Five hours behind UTC, no summer time: 23:55 UTC is 18:55 there.
  TimeZone zone("EST5");
  // These moments are 18:55 and 19:00 on 10 June in this zone, although a UTC midnight lies
  // between them.
  EXPECT_FALSE(IsDue(kDaily, k2024Jun10_2355, false, k2024Jun11_0000));
  // 05:00 UTC is local midnight, where 11 June begins.
  EXPECT_TRUE(IsDue(kDaily, k2024Jun10_2355, false, k2024Jun11_0500));
}

}  // namespace
}  // namespace pw
