/*
 * Reads the browser choice from the settings once, then works from its two members. Launch()
 * therefore follows an edit at once, while the settings see it only after Save().
 */
#include "document/browser_settings.h"

#include <utility>

#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "scan/http_address.h"

namespace pw {

BrowserSettings::BrowserSettings(platform::Settings& settings) : settings_(settings) {
  browser_path_ = settings_.GetString(kSection, kBrowserPathValue, "");
  launch_url_ = browser_path_.empty() ? 1 : settings_.GetInt(kSection, kLaunchUrlValue, 1);
}

bool BrowserSettings::Save() {
  // Both writes run before the results are joined, so a failed path write does not skip the mode.
  const bool path_saved = settings_.SetString(kSection, kBrowserPathValue, browser_path_);
  const bool mode_saved = settings_.SetInt(kSection, kLaunchUrlValue, launch_url_);
  return path_saved && mode_saved;
}

bool BrowserSettings::IsLaunchable(const std::string& url) {
  return platform::StartsWithNoCase(url, "http://") || platform::StartsWithNoCase(url, "https://");
}

std::string BrowserSettings::RefusalText(const std::string& url) {
  const std::string what =
      url.empty() ? std::string("this page has no address") : UrlForDisplay(url) + " is not one";
  return "Pagewarden opens only http:// and https:// pages, and " + what;
}

void BrowserSettings::Launch(const std::string& url, platform::Shell& shell,
                             std::function<void(const std::string& failure)> done) const {
  // Checked ahead of the mode, so it covers both branches; a refusal calls `done` before Launch
  // returns.
  if (!IsLaunchable(url)) {
    done(RefusalText(url));
    return;
  }
  // Any non-zero stored number counts as URL mode: 2 goes to OpenUrl.
  if (launch_url_ != 0) {
    shell.OpenUrl(url, std::move(done));
  } else {
    shell.StartProgram(browser_path_, url, std::move(done));
  }
}

void BrowserSettings::LoadFrom(const BrowserSettingsValues& values) {
  browser_path_ = values.browser_path;
  // The round trip through bool turns a stored 2 into 1.
  launch_url_ = values.launch_url ? 1 : 0;
}

void BrowserSettings::StoreInto(BrowserSettingsValues* values) const {
  values->browser_path = browser_path_;
  values->launch_url = launch_url_ != 0;
}

}  // namespace pw
