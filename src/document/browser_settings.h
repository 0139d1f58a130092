#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/compat_names.h"

namespace pw {

// The browser settings as plain values, for the Options sheet's round trip.
struct BrowserSettingsValues {
  std::string browser_path;
  bool launch_url = true;
};

namespace platform {
class Settings;
class Shell;
}  // namespace platform

// How pages reach the browser: through the desktop's URL handler (Launch URL mode) or by
// starting a named browser program with the URL as its one argument (Launch Program mode).
// Read from section "Settings" on construction, written back by Save(). The settings
// object must outlive this one. UI thread only.
class BrowserSettings {
 public:
  static constexpr const char* kSection = compat::kBrowserSection;
  static constexpr const char* kBrowserPathValue = "WebBrowser";
  static constexpr const char* kLaunchUrlValue = "LaunchURL";

  // Reads "WebBrowser"; with no browser path the mode is Launch URL and "LaunchURL" is
  // not read, so a saved Launch Program mode without a program never sticks.
  explicit BrowserSettings(platform::Settings& settings);
  BrowserSettings(const BrowserSettings&) = delete;
  BrowserSettings& operator=(const BrowserSettings&) = delete;

  // Writes "WebBrowser" and "LaunchURL". False when either could not be written.
  bool Save();
  // Whether `url` may go to the browser at all: an "http://" or "https://" address (the
  // scheme in any case). Anything else ("javascript:", "file:") would run or show
  // something in the browser that is not a web page.
  static bool IsLaunchable(const std::string& url);
  // Why `url` was not launched, for the user.
  static std::string RefusalText(const std::string& url);
  // Opens `url` by the mode; `done` reports as platform::Shell's starts do. A URL that is
  // not launchable is refused through `done` without starting anything.
  void Launch(const std::string& url, platform::Shell& shell,
              std::function<void(const std::string& failure)> done) const;

  // The same values in the plain holder, for the Options sheet's round trip.
  void LoadFrom(const BrowserSettingsValues& values);
  void StoreInto(BrowserSettingsValues* values) const;

  const std::string& browser_path() const { return browser_path_; }
  void set_browser_path(const std::string& path) { browser_path_ = path; }
  bool launch_url() const { return launch_url_ != 0; }
  void set_launch_url(bool launch_url) { launch_url_ = launch_url ? 1 : 0; }

 private:
  platform::Settings& settings_;
  std::string browser_path_;
  std::int32_t launch_url_ = 1;  // non-zero: Launch URL mode
};

}  // namespace pw
