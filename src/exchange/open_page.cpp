#include "exchange/open_page.h"

#include <cstdint>
#include <cstdlib>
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

// Where a base element goes in `text`: after the first "<head>" or before the first
// "<body>", whichever comes first, without regard to case (at one place, "<head>" wins).
// npos when there is neither.
std::size_t BaseSpot(std::string_view text) {
  for (std::size_t pos = 0; pos + kTagLength <= text.size(); ++pos) {
    if (text[pos] != '<') continue;
    if (platform::StartsWithNoCase(text.substr(pos), "<head>")) return pos + kTagLength;
    if (platform::StartsWithNoCase(text.substr(pos), "<body>")) return pos;
  }
  return std::string_view::npos;
}

// The attribute value as HTML reads it back, inside double quotes.
std::string QuotedAttribute(std::string_view value) {
  std::string quoted = "\"";
  for (const char c : value) {
    switch (c) {
      case '&':
        quoted += "&amp;";
        break;
      case '"':
        quoted += "&quot;";
        break;
      case '<':
        quoted += "&lt;";
        break;
      case '>':
        quoted += "&gt;";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"), or
// empty. Only letters, digits and "-_.:" pass, so the value can go into a tag as it is.
std::string CharsetOf(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  if (semicolon == std::string_view::npos) return {};
  std::string_view rest = content_type.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t;");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find(';');
    std::string_view parameter = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!platform::StartsWithNoCase(parameter, "charset=")) continue;
    parameter.remove_prefix(8);
    if (parameter.size() >= 2 && parameter.front() == '"' && parameter.back() == '"') {
      parameter = parameter.substr(1, parameter.size() - 2);
    }
    std::string charset;
    for (const char c : parameter) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
      if (!plain) return {};
      charset += c;
    }
    return charset;
  }
  return {};
}

// The media type of a Content-Type value, lower case, without its parameters.
std::string MediaType(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return type;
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
    if (!based) {
      if (const std::size_t spot = BaseSpot(line); spot != std::string_view::npos) {
        text.append(line, 0, spot).append(base).append(line, spot);
        based = true;
        continue;  // the next line follows this one directly
      }
    }
    text.append(line).append("\r\n");
  }
  return text;
}

std::string VersionCopyText(const std::string& url, std::string_view content_type,
                            std::string_view body) {
  if (!IsHtmlType(content_type)) return std::string(body);
  std::string head = "<base href=" + QuotedAttribute(url) + ">";
  if (const std::string charset = CharsetOf(content_type); !charset.empty()) {
    head += "<meta charset=\"" + charset + "\">";
  }
  // A page without either tag gets them in front: a browser puts them into the head it
  // makes for the page.
  const std::size_t found = BaseSpot(body);
  const std::size_t spot = found == std::string_view::npos ? 0 : found;
  std::string text;
  text.reserve(body.size() + head.size());
  text.append(body.substr(0, spot)).append(head).append(body.substr(spot));
  return text;
}

bool IsHtmlType(std::string_view content_type) {
  const std::string type = MediaType(content_type);
  return type.empty() || type == "text/html" || type == "application/xhtml+xml";
}

std::string VersionFileSuffix(std::string_view content_type) {
  static const struct {
    const char* type;
    const char* suffix;
  } kSuffixes[] = {
      {"text/html", ".htm"},   {"application/xhtml+xml", ".htm"},
      {"text/plain", ".txt"},  {"application/json", ".json"},
      {"text/xml", ".xml"},    {"application/xml", ".xml"},
      {"text/css", ".css"},    {"application/pdf", ".pdf"},
      {"image/png", ".png"},   {"image/jpeg", ".jpg"},
      {"image/gif", ".gif"},   {"image/svg+xml", ".svg"},
      {"image/webp", ".webp"},
  };
  const std::string type = MediaType(content_type);
  if (type.empty()) return ".htm";  // a page sent without a type is read as HTML
  for (const auto& entry : kSuffixes) {
    if (type == entry.type) return entry.suffix;
  }
  return platform::StartsWithNoCase(type, "text/") ? ".txt" : ".bin";
}

std::string VersionCopyFolder() {
  // Per user: the runtime folder where the session has one, else the cache folder.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/pagewarden";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/pagewarden/versions";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache/pagewarden/versions";
}

void LaunchVersion(const std::string& url, std::int64_t version_id, std::string_view content_type,
                   std::string_view body, platform::Shell& shell, platform::Shell::Done done) {
  const std::string folder = VersionCopyFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error) {
    // Only this user may look into it: the copies are pages the user watched.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  const std::string path =
      folder + "/version-" + std::to_string(version_id) + VersionFileSuffix(content_type);
  std::string reason;
  if (error) {
    reason = error.message();
  } else if (!WriteLocalCopy(path, VersionCopyText(url, content_type, body), &reason)) {
    if (reason.empty()) reason = "it cannot be written";
  }
  if (!reason.empty()) {
    done("Cannot write the copy of this version " + path + ": " + reason);
    return;
  }
  shell.OpenFile(path, std::move(done));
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
