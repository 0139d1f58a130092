/*
 * Converts the history limits between the store's byte count and the whole megabytes kept in the
 * settings, clamped to the same ranges both ways.
 */
#include "document/history_settings.h"

#include <algorithm>

#include "platform/compat_names.h"
#include "platform/settings.h"

namespace pw {
namespace {

constexpr auto& kSection = compat::kBrowserSection;  // the program's options
constexpr std::int64_t kMegabyte = 1 << 20;

}  // namespace

history::Limits ReadHistoryLimits(platform::Settings& settings) {
  history::Limits limits;
  limits.versions_per_page =
      std::clamp(settings.GetInt(kSection, kHistoryVersionsValue, limits.versions_per_page),
                 kMinHistoryVersions, kMaxHistoryVersions);
  const int megabytes =
      std::clamp(settings.GetInt(kSection, kHistoryMegabytesValue,
                                 static_cast<int>(limits.total_bytes / kMegabyte)),
                 kMinHistoryMegabytes, kMaxHistoryMegabytes);
  // kMegabyte is 64-bit, so the product is too: 100000 megabytes make 104857600000 bytes, too many
  // for a 32-bit int.
  limits.total_bytes = megabytes * kMegabyte;
  return limits;
}

bool WriteHistoryLimits(platform::Settings& settings, const history::Limits& limits) {
  const int versions =
      std::clamp(limits.versions_per_page, kMinHistoryVersions, kMaxHistoryVersions);
  // Clamped before the cast, so a huge byte count cannot overflow int; the division truncates, so
  // 1.5 megabytes are stored as 1.
  const int megabytes = static_cast<int>(std::clamp<std::int64_t>(
      limits.total_bytes / kMegabyte, kMinHistoryMegabytes, kMaxHistoryMegabytes));
  const bool versions_written = settings.SetInt(kSection, kHistoryVersionsValue, versions);
  // SetInt stands before the &&, so a failed versions write does not skip this one.
  return settings.SetInt(kSection, kHistoryMegabytesValue, megabytes) && versions_written;
}

}  // namespace pw
