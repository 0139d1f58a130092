#pragma once

#include <string>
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
