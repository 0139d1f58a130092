/*
 * Keeps settings as text in a mutex-guarded map keyed by section and name; integers are formatted
 * on writing and parsed on reading, so both kinds share one entry.
 */
#include "platform/settings.h"

#include <charconv>

namespace pw::platform {

std::string MemorySettings::GetString(const std::string& section, const std::string& name,
                                      const std::string& fallback) {
  std::lock_guard guard(mutex_);
  auto it = values_.find({section, name});
  return it == values_.end() ? fallback : it->second;
}

int MemorySettings::GetInt(const std::string& section, const std::string& name, int fallback) {
  std::lock_guard guard(mutex_);
  auto it = values_.find({section, name});
  if (it == values_.end()) return fallback;
  int value = 0;
  const char* first = it->second.data();
  const char* last = first + it->second.size();
  auto [end, ec] = std::from_chars(first, last, value);
  // The whole text must be a number in int's range: "42" gives 42, but "42x" leaves `end` short of
  // `last` and " 5" does not parse, so both give the fallback.
  return (ec == std::errc() && end == last) ? value : fallback;
}

bool MemorySettings::SetString(const std::string& section, const std::string& name,
                               const std::string& value) {
  std::lock_guard guard(mutex_);
  values_[{section, name}] = value;
  return true;
}

bool MemorySettings::SetInt(const std::string& section, const std::string& name, int value) {
  // Takes no lock itself: SetString locks mutex_, which is not recursive.
  return SetString(section, name, std::to_string(value));
}

}  // namespace pw::platform
