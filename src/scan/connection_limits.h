#pragma once

namespace pw {

namespace platform {
class Settings;
}

// How many connections the scans may open: to one site at once, and in all (one worker
// each). A site is where a connection ends: the page's host and port, or the proxy that
// carries it.
struct ConnectionLimits {
  static constexpr int kMinPerSite = 1;
  static constexpr int kMaxPerSite = 8;
  static constexpr int kDefaultPerSite = 2;
  static constexpr int kMinInAll = 1;
  static constexpr int kMaxInAll = 64;
  static constexpr int kDefaultInAll = 16;

  // The settings file's section and values.
  static constexpr const char* kSection = "Connections";
  static constexpr const char* kPerSiteValue = "PerSite";
  static constexpr const char* kInAllValue = "InAll";

  // From the settings, each value brought into its range; the defaults for values that
  // are missing or not numbers.
  static ConnectionLimits Read(platform::Settings& settings);
  // False when either value could not be written.
  bool Write(platform::Settings& settings) const;
  // Each value brought into its range.
  ConnectionLimits Clamped() const;

  int per_site = kDefaultPerSite;
  int in_all = kDefaultInAll;
};

}  // namespace pw
