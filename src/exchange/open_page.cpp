#include "exchange/open_page.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "document/browser_settings.h"
#include "document/page_list.h"
#include "model/page_record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace pw {
namespace {

constexpr std::size_t kTagLength = 6;

// Writes the whole local copy, or reports false, so a short copy (a full disk) is never
// shown in place of the page. The copy is the user's alone, and a name planted in a
// shared folder (a link to another file) is refused rather than written through.
bool WriteLocalCopy(const std::string& path, const std::string& text, std::string* error) {
  return platform::WritePrivateFile(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

}  // namespace

std::string HomePageAddress(platform::Settings& settings) {
  return settings.GetString(BrowserSettings::kSection, kHomePageValue, kDefaultHomePage);
}

std::string LocalCopyText(const std::string& url, const std::vector<std::string>& body_lines) {
  const std::string base = "<base href=" + url + ">";
  std::string text;
  bool based = false;
  for (const std::string& line : body_lines) {
    if (!based && line.size() >= kTagLength) {
      for (std::size_t pos = 0; pos + kTagLength <= line.size(); ++pos) {
        if (platform::StartsWithNoCase(std::string_view(line).substr(pos), "<head>")) {
          text.append(line, 0, pos + kTagLength).append(base).append(line, pos + kTagLength);
          based = true;
          break;
        }
        if (platform::StartsWithNoCase(std::string_view(line).substr(pos), "<body>")) {
          text.append(line, 0, pos).append(base).append(line, pos);
          based = true;
          break;
        }
      }
      if (based) continue;  // the next line follows this one directly
    }
    text.append(line).append("\r\n");
  }
  return text;
}

void LaunchPage(const PageRecord& page, platform::Shell& shell, const BrowserSettings& browser,
                platform::Shell::Done done) {
  // An address of another scheme never reaches the browser, whatever a pasted record or a
  // pages file holds; such a page is never scanned either, so it has no kept text.
  if (!BrowserSettings::IsLaunchable(page.url)) {
    done(BrowserSettings::RefusalText(page.url));
    return;
  }
  if (page.keep_local_copy == 0 || page.body_lines.empty()) {
    browser.Launch(page.url, shell, std::move(done));
    return;
  }
  // The opener gets the full path, so its own working directory does not matter.
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(kLocalCopyFile, error);
  const std::string shown = error ? std::string(kLocalCopyFile) : path.string();
  std::string reason;
  if (!WriteLocalCopy(kLocalCopyFile, LocalCopyText(page.url, page.body_lines), &reason)) {
    done("Cannot write the local copy " + shown + ": " +
         (reason.empty() ? std::string("it cannot be written") : reason));
    return;
  }
  shell.OpenFile(shown, std::move(done));
}

}  // namespace pw
