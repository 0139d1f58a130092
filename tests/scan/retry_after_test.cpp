#include "scan/retry_after.h"

#include <gtest/gtest.h>

#include <limits>

namespace pw {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr platform::TimeValue kNow = 784111777;

TEST(HttpDate, ThreeFormsAndWhatIsNoDate) {
  const struct {
    const char* text;
    bool parsed;
    platform::TimeValue time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, kNow},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, kNow},
      {"Sun Nov  6 08:49:37 1994", true, kNow},
      {"Sun Nov 16 08:49:37 1994", true, kNow + 10 * 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Thu, 29 Feb 2024 23:59:59 GMT", true, 1709251199},
      // Two digits: the latest such year no more than 50 years ahead of 1994. 2044 is past
      // the last time value, so it is the last; 1945 is before the first, so no date.
      {"Friday, 01-Jan-44 00:00:00 GMT", true, std::numeric_limits<platform::TimeValue>::max()},
      {"Monday, 01-Jan-45 00:00:00 GMT", false, 0},
      {"Thu, 01 Jan 2100 00:00:00 GMT", true, std::numeric_limits<platform::TimeValue>::max()},
      {"Wed, 29 Feb 2023 00:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
      {"Sun, 06 Foo 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false, 0},
      {"Sun, 06 Nov 1994 08:49", false, 0},
      {"06 Nov 1994 08:49:37 GMT", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    platform::TimeValue time = -1;
    const bool parsed = ParseHttpDate(c.text, kNow, &time);
    EXPECT_EQ(parsed, c.parsed);
    if (c.parsed) {
      EXPECT_EQ(time, c.time);
    }
  }
}

TEST(RetryAfter, SecondsOrADateInTheFuture) {
  const struct {
    const char* value;
    bool parsed;
    platform::TimeValue until;
  } cases[] = {
      {"120", true, kNow + 120},
      {" 5 ", true, kNow + 5},
      {"Sun, 06 Nov 1994 09:00:00 GMT", true, kNow + 623},
      {"Sunday, 06-Nov-94 09:00:00 GMT", true, kNow + 623},
      {"Sun Nov  6 09:00:00 1994", true, kNow + 623},
      {"99999999999999999999", true, std::numeric_limits<platform::TimeValue>::max()},
      {"0", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", false, 0},  // now: nothing to wait for
      {"Sun, 06 Nov 1994 08:00:00 GMT", false, 0},
      {"-5", false, 0},
      {"1.5", false, 0},
      {"soon", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    platform::TimeValue until = 0;
    EXPECT_EQ(ParseRetryAfter(c.value, kNow, &until), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(until, c.until);
    }
  }
}

}  // namespace
}  // namespace pw
