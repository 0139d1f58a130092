#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace pw {

class BrowserSettings;
class PageRecord;
class PageList;
namespace platform {
class Settings;
}  // namespace platform

// The file that a local copy is written to, in the program's current directory; written
// anew by every local copy and left on disk afterwards.
inline constexpr const char* kLocalCopyFile = "local.htm";

// The home page command's address: the setting "HomePage" of section "Settings", or
// kDefaultHomePage.
inline constexpr const char* kHomePageValue = "HomePage";
inline constexpr const char* kDefaultHomePage = "https://pagewarden.example.org/";
std::string HomePageAddress(platform::Settings& settings);

// The bytes of a local copy: the body lines, each followed by CR LF, with one
// "<base href=URL>" element at the first "<head>" (after it) or "<body>" (before it) found
// without regard to case. The line that receives the element gets no line end of its own.
std::string LocalCopyText(const std::string& url, const std::vector<std::string>& body_lines);

// The bytes of a stored version as the browser is given them: an HTML version (or one
// without a type) gets a base element pointing at `url` (its href quoted), and a meta
// element with the charset that `content_type` names, after its first "<head>" or before
// its first "<body>" as LocalCopyText places it, or in front when it has neither; every
// other byte is as stored. Other types are returned as stored.
std::string VersionCopyText(const std::string& url, std::string_view content_type,
                            std::string_view body);
// Whether a Content-Type value names HTML (or nothing, which is read as HTML).
bool IsHtmlType(std::string_view content_type);
// The name ending a copy of a version of this type gets (".htm", ".txt", ".png", ".bin").
std::string VersionFileSuffix(std::string_view content_type);
// The user's own folder for copies of versions: $XDG_RUNTIME_DIR/pagewarden, else
// $XDG_CACHE_HOME/pagewarden/versions (~/.cache by default).
std::string VersionCopyFolder();

// Hands a stored version of the page at `url` to the desktop's opener as a local copy is
// handed over: written by VersionCopyText for this user alone to
// VersionCopyFolder()/version-ID.SUFFIX (made 0700), then opened as a file. `done` as for
// LaunchPage; a copy that cannot be written is reported through it with the path and the
// reason. Any thread that may call `shell`.
void LaunchVersion(const std::string& url, std::int64_t version_id, std::string_view content_type,
                   std::string_view body, platform::Shell& shell, platform::Shell::Done done);

// Hands a page to the browser as the user's double-click does: the kept text, written to
// kLocalCopyFile, when the page keeps a local copy and has one, or else its URL, which goes
// out only when it is an http:// or https:// one. `done` gets an empty text once the
// browser or opener has it, else the reason it does not ("Cannot start /opt/browser: No such
// file or directory", a copy that cannot be written, an address of another scheme); it may
// run before this returns or later on another thread (see platform::Shell). The copy is
// written for this user alone, and a symbolic link or another user's file planted at that
// name is left alone. Nothing of the page changes here: the list's RecordPageOpened does that
// once the open worked. Caller holds the page's lock; UI thread.
void LaunchPage(const PageRecord& page, platform::Shell& shell, const BrowserSettings& browser,
                platform::Shell::Done done);

}  // namespace pw
