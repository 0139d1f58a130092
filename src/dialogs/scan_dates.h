#pragma once

#include <string>

#include "platform/clock.h"

namespace pw {

// A page's time stamp as the Scan page shows it: "Unknown" for 0 (never), else the local
// time in the 24 characters of the asctime form with the day of the month in two digits,
// "Wed Jan 02 02:03:55 1980". English names whatever the locale; no line end, since the
// one-line label would only show it as an empty second line.
std::string ScanDateText(platform::TimeValue time);

}  // namespace pw
