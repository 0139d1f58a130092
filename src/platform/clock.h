#pragma once

#include <cstdint>
#include <optional>

namespace pw::platform {

// The program's time value: seconds since 1970-01-01 00:00:00 UTC in 32 bits, as the
// pages file stores it. 0 means "never".
using TimeValue = std::int32_t;

// The current time from the system clock, or the fixed time set for a test.
// Any thread may call it.
TimeValue Now();

// Makes Now() return `fixed` until it is called again with std::nullopt. For tests.
void SetNowForTesting(std::optional<TimeValue> fixed);

}  // namespace pw::platform
