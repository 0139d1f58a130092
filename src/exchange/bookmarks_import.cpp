#include "exchange/bookmarks_import.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "document/page_list.h"
#include "exchange/page_exchange.h"
#include "model/page_record.h"
#include "platform/files.h"

namespace pw {
namespace {

constexpr std::string_view kBookmarkTag = "<DT><A HREF=";
constexpr std::string_view kAddDate = "ADD_DATE=";
constexpr std::string_view kLastVisit = "LAST_VISIT=";
constexpr std::string_view kEndAnchor = "</A>";
// Far beyond any browser's export, even with an icon in every line; a longer file is
// taken for something else rather than read into memory.
constexpr std::size_t kMaxBookmarksFileSize = std::size_t{1} << 30;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A signed decimal number from `pos` on, as atol reads it: blanks skipped, one sign,
// digits up to the first non-digit, none giving 0. Out-of-range values are clamped to the
// 32-bit time range rather than wrapped into a date that was never in the file.
std::int32_t ReadNumber(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;  // magnitude, held below 2^32 by the clamp
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + (text[pos] - '0');
    if (value > kMax + 1) value = kMax + 1;
  }
  if (negative) return static_cast<std::int32_t>(-value < kMin ? kMin : -value);
  return static_cast<std::int32_t>(value > kMax ? kMax : value);
}

// The date after `name` at or after `from`: its number starts one character past the
// "=" (the opening quote); 0 when the name is absent or the line ends before the number.
std::int32_t ReadDate(std::string_view line, std::size_t from, std::string_view name) {
  const std::size_t at = line.find(name, from);
  if (at == std::string_view::npos) return 0;
  const std::size_t number = at + name.size() + 1;
  return number < line.size() ? ReadNumber(line, number) : 0;
}

}  // namespace

bool ParseBookmarkLine(std::string_view line, BookmarkLine* bookmark) {
  const std::size_t start = line.find(kBookmarkTag);
  if (start == std::string_view::npos) return false;
  bookmark->add_date = ReadDate(line, start, kAddDate);
  bookmark->last_visit = ReadDate(line, start, kLastVisit);
  // The URL starts one past the tag, after the opening quote, whatever that character is.
  const std::size_t url_start = start + kBookmarkTag.size() + 1;
  if (url_start >= line.size()) return false;
  const std::size_t url_end = line.find('"', url_start);
  if (url_end == std::string_view::npos) return false;
  const std::size_t title_start = line.find('>', url_end + 1);
  if (title_start == std::string_view::npos) return false;
  const std::size_t title_end = line.find(kEndAnchor, title_start + 1);
  if (title_end == std::string_view::npos) return false;
  // A CR or LF inside the address would reach a request line: the URL is its first line.
  bookmark->url.assign(FirstLine(line.substr(url_start, url_end - url_start)));
  bookmark->title.assign(line.substr(title_start + 1, title_end - title_start - 1));
  return true;
}

bool ImportBookmarks(PageList& document, const std::string& path, ImportCounts* counts,
                     const ImportProgress& progress) {
  ImportCounts unused;
  ImportCounts& count = counts != nullptr ? *counts : unused;
  count = ImportCounts();
  // Only a regular file: a FIFO would hang the import, a device feed it without end.
  std::vector<std::uint8_t> bytes;
  if (platform::ReadWholeFile(path, kMaxBookmarksFileSize, &bytes) != platform::ReadResult::kRead)
    return false;

  // The list's addresses as ContainsUrl compares them, gathered once: testing each
  // bookmark against the whole list would make a large import quadratic.
  std::unordered_set<std::string> known;
  known.reserve(document.pages().size());
  for (const auto& page : document.pages()) {
    PageLock lock(page->mutex());
    known.insert(PageList::UrlKey(page->url));
  }

  // Each line is read whole: today's exports put a favicon of several kilobytes into the
  // bookmark's line, between its URL and its title.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  BookmarkLine bookmark;
  std::vector<NewPage> wanted;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (progress && !progress(std::min<std::size_t>(start, text.size()), text.size())) {
      count.stopped = true;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF ends one line
    if (!ParseBookmarkLine(line, &bookmark)) continue;
    if (!IsWebUrl(bookmark.url)) {
      ++count.not_web;
      continue;
    }
    if (!known.insert(PageList::UrlKey(bookmark.url)).second) {  // in the list
      ++count.listed;
      continue;
    }
    wanted.push_back({bookmark.title, bookmark.url, bookmark.add_date, bookmark.last_visit});
  }

  // All in one step, in the file's order: one modified flag, one update of the views and
  // the first scans queued together, however many there are. A page the list took meanwhile
  // (the progress lets the window run) counts as listed.
  const std::size_t added = wanted.empty() ? 0 : document.AddPages(wanted).size();
  count.added = static_cast<int>(added);
  count.listed += static_cast<int>(wanted.size() - added);
  return true;
}

std::string ImportSummaryText(const ImportCounts& counts) {
  auto number = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string text = counts.stopped ? "Import stopped: imported " : "Imported ";
  text += counts.added == 0 ? "no bookmarks" : number(counts.added, "bookmark", "bookmarks");
  const char* separator = "; ";
  if (counts.listed > 0) {
    text += separator + std::to_string(counts.listed) + " already in the list";
    separator = ", ";
  }
  if (counts.not_web > 0) {
    text += separator + number(counts.not_web, "not a web address", "not web addresses");
  }
  return text + ".";
}

}  // namespace pw
