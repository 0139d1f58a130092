// What Paste takes from the clipboard: a "Vigilon.URL" block, and text. Never a crash; a
// block becomes a page only when it is exactly one record of a web URL on one line, and
// that page has the values a loaded pages file has and stores and loads back as itself.
// Text becomes a URL only when it is a web URL on one line, without blanks around it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/page_exchange.h"
#include "model/archive.h"
#include "model/page_record.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> block(data, size);
  if (std::unique_ptr<pw::PageRecord> page = pw::LoadPageBlock(block)) {
    Check(pw::IsWebUrl(page->url) && IsOneLine(page->url));
    Check(page->changed == 0 || page->changed == 1);
    Check(page->keep_local_copy == 0 || page->keep_local_copy == 1);
    Check(page->frequency >= pw::kHourly && page->frequency <= pw::kManual);
    // The whole block is the record: read as one, nothing is left over.
    pw::ArchiveReader reader(block);
    pw::PageRecord record;
    Check(record.Read(reader) && reader.remaining() == 0);
    // What Copy makes of the pasted page pastes as the same page, byte for byte.
    const std::vector<std::uint8_t> copied = pw::StorePageBlock(*page);
    std::unique_ptr<pw::PageRecord> again = pw::LoadPageBlock(copied);
    Check(again != nullptr && pw::StorePageBlock(*again) == copied);
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string url;
  if (pw::UrlFromPastedText(text, &url) == pw::PastedText::kUrl) {
    Check(pw::IsWebUrl(url) && IsOneLine(url) && !IsBlank(url.back()));
  } else {
    Check(url.empty());
  }
  return 0;
}
