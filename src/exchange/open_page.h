#pragma once

#include <string>
#include <vector>

namespace pw {

class CBrowserSettings;
class CUrl;
class CVigilonDoc;
namespace platform {
class Settings;
class Shell;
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

// Opens a page as the user's double-click does: clears its changed flag (hint 1), sets its
// last accessed time and the document's modified flag, then shows the kept text from
// kLocalCopyFile when the page keeps a local copy and has one, or else launches the URL.
// The copy is written for this user alone; when it cannot be written (a symbolic link or
// another user's file planted at that name, which are left alone) the URL is launched.
// Nothing is reported when the launch fails. Caller holds the page's lock; UI thread.
void OpenPage(CVigilonDoc& document, CUrl& page, platform::Shell& shell,
              const CBrowserSettings& browser);

}  // namespace pw
