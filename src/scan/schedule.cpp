#include "scan/schedule.h"

#include <ctime>

#include "model/page_record.h"

namespace pw {

std::int64_t DayNumber(platform::TimeValue time) {
  const std::time_t t = time;
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) {
    // Cannot happen for a 32-bit time with a 64-bit time_t; count UTC days from 1970 then.
    const std::int64_t seconds = time;
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    return 70 * 365 + days;
  }
  return static_cast<std::int64_t>(local.tm_year) * 365 + local.tm_yday;
}

std::int64_t WeekNumber(platform::TimeValue time) {
  const std::int64_t day = DayNumber(time);
  // Rounded down for days before 1900 too, so every block holds seven day numbers.
  return day >= 0 ? day / 7 : -((-day + 6) / 7);
}

bool IsDue(std::int32_t frequency, platform::TimeValue last_scanned, bool header_empty,
           platform::TimeValue now) {
  if (frequency == kManual) return false;
  if (last_scanned == 0) return true;
  bool due = false;
  switch (frequency) {
    case kHourly:
      // In 64 bits, so a scan in the last hour before 2038 does not wrap to "long ago".
      due = static_cast<std::int64_t>(now) > static_cast<std::int64_t>(last_scanned) + 3600;
      break;
    case kWeekly:
      due = WeekNumber(now) != WeekNumber(last_scanned);
      break;
    default:  // Daily, and any value the user interface never sets
      due = DayNumber(now) != DayNumber(last_scanned);
      break;
  }
  return due || header_empty;
}

}  // namespace pw
