/*
 * Loads and stores the two connection limits through the settings, with the same clamp applied in
 * both directions, so a stored 500 for in_all is used as 64.
 */
#include "scan/connection_limits.h"

#include <algorithm>

#include "platform/settings.h"

namespace pw {

ConnectionLimits ConnectionLimits::Read(platform::Settings& settings) {
  ConnectionLimits limits;
  limits.per_site = settings.GetInt(kSection, kPerSiteValue, kDefaultPerSite);
  limits.in_all = settings.GetInt(kSection, kInAllValue, kDefaultInAll);
  return limits.Clamped();
}

bool ConnectionLimits::Write(platform::Settings& settings) const {
  const ConnectionLimits limits = Clamped();
  const bool per_site_written = settings.SetInt(kSection, kPerSiteValue, limits.per_site);
  // SetInt stands before the && so that a failed write of the first value does not keep the second
  // from being tried.
  return settings.SetInt(kSection, kInAllValue, limits.in_all) && per_site_written;
}

ConnectionLimits ConnectionLimits::Clamped() const {
  ConnectionLimits limits;
  limits.per_site = std::clamp(per_site, kMinPerSite, kMaxPerSite);
  limits.in_all = std::clamp(in_all, kMinInAll, kMaxInAll);
  return limits;
}

}  // namespace pw
