#pragma once

#include <string_view>

#include "platform/clock.h"

namespace pw {

// An HTTP date in any of its three forms, as UTC: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year is the latest one not more than 50
// years after `now`'s) and "Sun Nov  6 08:49:37 1994". The weekday is not checked. A date
// past the 32-bit range comes out as its largest value. False for anything else.
bool ParseHttpDate(std::string_view text, platform::TimeValue now, platform::TimeValue* time);

// When a Retry-After value ("120", or an HTTP date) asks the client to come back. False
// when the value is neither, or names a moment that is not after `now`.
bool ParseRetryAfter(std::string_view value, platform::TimeValue now, platform::TimeValue* until);

}  // namespace pw
