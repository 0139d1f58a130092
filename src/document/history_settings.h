#pragma once

#include "history/version_store.h"

namespace pw {

namespace platform {
class Settings;
}

// How much history is kept, as Tools > Options sets it: values "HistoryVersions" (versions
// per page) and "HistoryMegabytes" (compressed megabytes in all) of section "Settings".
// Missing values are the store's defaults; values out of the ranges below are brought
// into them, so a hand-edited file can neither switch the history off nor make it unbounded.
inline constexpr char kHistoryVersionsValue[] = "HistoryVersions";
inline constexpr char kHistoryMegabytesValue[] = "HistoryMegabytes";
inline constexpr int kMinHistoryVersions = 2;  // a difference needs two
inline constexpr int kMaxHistoryVersions = 1000;
inline constexpr int kMinHistoryMegabytes = 1;
inline constexpr int kMaxHistoryMegabytes = 100000;

history::Limits ReadHistoryLimits(platform::Settings& settings);
// False when a value could not be written.
bool WriteHistoryLimits(platform::Settings& settings, const history::Limits& limits);

}  // namespace pw
