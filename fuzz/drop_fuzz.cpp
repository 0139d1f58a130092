// What a drag from another program offers: text, a URI list, browser links, a file group
// with its contents, and the text of shortcut files. Never a crash; every URL that a drop
// would add is a web URL on one line with a description, added in one batch unless it is the
// drop's one URL, every pending file a local shortcut file, and the drag state holds one
// kind of thing or none.
//
// Input: sections of one tag byte, a 16-bit little-endian length and that many bytes (the
// last section may be cut short). Tags: 't' text, 'u' URI list, 'm' "text/x-moz-url",
// 'g' "FileGroupDescriptor", 'c' the next item's "FileContents", 'n' an item whose
// contents are unavailable, 's' the text of a shortcut file.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/drop_samples.h"
#include "exchange/drop_target.h"
#include "exchange/page_exchange.h"

namespace {

bool IsOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += length;
  }
  return true;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every page that a drop adds or offers is a web URL on one line with a description, and
// a drop asks about one URL at most: the one it holds.
class CheckingSink final : public pw::DropSink {
 public:
  explicit CheckingSink(std::size_t urls) : urls_(urls) {}
  void AddPages(const std::vector<pw::LinkPair>& pages) override {
    Check(++calls_ == 1 && pages.size() == urls_);
    for (const pw::LinkPair& page : pages) {
      Check(!page.description.empty() && pw::IsWebUrl(page.url) && IsOneLine(page.url));
    }
  }
  void PromptNewPage(const std::string& url, const std::string&) override {
    Check(++calls_ == 1 && urls_ == 1 && pw::IsWebUrl(url) && IsOneLine(url));
  }
  void RefuseShortcutFiles(const std::string&, bool) override { Check(false); }

 private:
  std::size_t urls_;
  int calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const struct {
    char tag;
    const char* format;
  } kFormats[] = {{'t', pw::kTextFormat},
                  {'u', pw::kUriListFormat},
                  {'m', pw::kMozUrlFormat},
                  {'g', pw::kFileGroupDescriptorFormat}};
  pw::test::OfferedDrag drag;
  std::vector<std::string> shortcut_texts;
  for (std::size_t pos = 0; pos + 3 <= size;) {
    const char tag = static_cast<char>(data[pos]);
    const std::size_t length =
        std::min<std::size_t>(data[pos + 1] | data[pos + 2] << 8, size - pos - 3);
    const std::vector<std::uint8_t> bytes(data + pos + 3, data + pos + 3 + length);
    pos += 3 + length;
    for (const auto& format : kFormats) {
      if (tag == format.tag) drag.Offer(format.format, bytes);
    }
    if (tag == 'c') drag.AddContents(bytes);
    if (tag == 'n') drag.AddContents(std::optional<std::vector<std::uint8_t>>());
    if (tag == 's') shortcut_texts.emplace_back(bytes.begin(), bytes.end());
  }

  pw::DragState state = pw::EnterDrag(drag);
  Check(state.urls.size() == state.descriptions.size());
  Check(state.urls.empty() || state.shortcut_files.empty());
  Check(state.accept == (!state.urls.empty() || !state.shortcut_files.empty()));
  for (const std::string& url : state.urls) Check(pw::IsWebUrl(url) && IsOneLine(url));
  for (const std::string& file : state.shortcut_files) {
    Check(file.starts_with('/') && pw::IsShortcutFileName(file) &&
          file.find('\0') == std::string::npos);
  }
  if (const std::vector<std::uint8_t>* links = drag.Offered(pw::kMozUrlFormat)) {
    for (const pw::LinkPair& link : pw::ParseMozUrl(*links)) {
      Check(IsValidUtf8(link.url) && IsValidUtf8(link.description) && IsOneLine(link.url));
    }
  }
  // The files named may be anything on this machine: their reading is left out here, and
  // the text of shortcut files is parsed below instead.
  state.shortcut_files.clear();
  CheckingSink sink(state.urls.size());
  pw::Drop(&state, sink);
  Check(state == pw::DragState());

  for (const std::string& text : shortcut_texts) {
    for (const char* path : {"/d/Page.url", "/d/Page.desktop"}) {
      std::string url;
      std::string description;
      pw::ParseShortcutFile(path, text, &url, &description);
      Check(IsOneLine(url));
    }
  }
  return 0;
}
