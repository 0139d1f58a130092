#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace pw::platform {
namespace {

// Outside the 32-bit range, so it can mean "no fixed time".
constexpr std::int64_t kNoFixedTime = INT64_MIN;
std::atomic<std::int64_t> fixed_time{kNoFixedTime};

}  // namespace

TimeValue Now() {
  const std::int64_t fixed = fixed_time.load(std::memory_order_relaxed);
  if (fixed != kNoFixedTime) return static_cast<TimeValue>(fixed);
  return static_cast<TimeValue>(std::time(nullptr));
}

void SetNowForTesting(std::optional<TimeValue> fixed) {
  fixed_time.store(fixed ? *fixed : kNoFixedTime, std::memory_order_relaxed);
}

}  // namespace pw::platform
