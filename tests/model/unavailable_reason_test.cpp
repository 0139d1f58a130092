/*
 * Checks the text shown for an unavailable page, above all how a waiting site's end time is
 * worded. The test pins both the time zone and the current time, so the expected strings hold on
 * any machine.
 */
#include "model/unavailable_reason.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace pw {
namespace {

// A zone two hours east of UTC, given as a rule so that no zone database is needed.
class LocalZone {
 public:
  LocalZone() {
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    // POSIX counts offsets west of UTC, so -2 means two hours east.
    setenv("TZ", "XST-2", 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  // Empty when TZ was unset, which differs from TZ set to an empty string.
  std::optional<std::string> old_;
};

TEST(UnavailableReasonText, AWaitingSiteSaysUntilWhenInLocalTime) {
  const LocalZone zone;
  // 2026-12-19 12:05:00 UTC, 14:05 in the zone.
  constexpr platform::TimeValue kUntil = 1797681900;
  const struct {
    platform::TimeValue now;
    UnavailableReason reason;
    platform::TimeValue until;
    const char* text;
  } cases[] = {
      {kUntil - 600, UnavailableReason::kSiteAskedToWait, kUntil,
       "the site asked to wait until 14:05"},
      {kUntil - 86400, UnavailableReason::kSiteAskedToWait, kUntil,
       "the site asked to wait until 2026-12-19 14:05"},
      {kUntil, UnavailableReason::kSiteAskedToWait, 0, "the site asked to wait"},
      {kUntil, UnavailableReason::kConnectionRefused, kUntil, "connection refused"},
      {kUntil, UnavailableReason::kNone, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    platform::SetNowForTesting(c.now);
    EXPECT_EQ(UnavailableReasonText(c.reason, c.until), c.text);
  }
  // Ends the override, which would otherwise outlast this test.
  platform::SetNowForTesting(std::nullopt);
}

}  // namespace
}  // namespace pw
