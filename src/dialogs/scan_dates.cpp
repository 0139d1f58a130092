/*
 * Turns a time stamp into a fixed English date line in local time, or "Unknown" when there is none
 * to show.
 */
#include "dialogs/scan_dates.h"

#include <cstdio>
#include <ctime>

namespace pw {

std::string ScanDateText(platform::TimeValue time) {
  if (time == 0) return "Unknown";
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = time;
  std::tm local{};
  // The weekday and month index the tables above, so both are checked before use.
  if (localtime_r(&seconds, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
      local.tm_mon < 0 || local.tm_mon > 11) {
    return "Unknown";
  }
  char text[32];
  // tm_year counts from 1900, so 1980 is held as 80.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d", kDays[local.tm_wday],
                kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return text;
}

}  // namespace pw
