#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pw {

class PageList;

// Adds one page per bookmark of a Netscape-format bookmarks file whose address is an
// http or https URL not yet in the document: the title as description, ADD_DATE as first
// scanned and LAST_VISIT as last scanned time. The new pages are appended in the file's order
// once the file is read, all in one step (PageList::AddPages: one modified flag, one update
// of the views, their first scans queued together). Lines that do not hold a bookmark in the
// expected shape are skipped without a word; only the first bookmark of a line counts.
//
// Returns false, with the document unchanged, when the file cannot be opened or is not a
// regular file (a FIFO or device is never read); the caller words the message. `counts`,
// when not null, receives what became of the bookmarks read. `progress`, when set, is
// called after each line with the bytes read so far and the file's size; when it returns
// false the import stops there, adding the pages read before it. UI thread.
struct ImportCounts {
  int added = 0;         // pages added
  int listed = 0;        // addresses the list held already (or that came earlier in the file)
  int not_web = 0;       // addresses that are not http:// or https:// ones
  bool stopped = false;  // the progress function ended the import early
};
using ImportProgress = std::function<bool(std::uint64_t read, std::uint64_t size)>;
bool ImportBookmarks(PageList& document, const std::string& path, ImportCounts* counts = nullptr,
                     const ImportProgress& progress = {});
// The line both programs show after an import: "Imported 12 bookmarks; 3 already in the
// list, 2 not web addresses.", with the parts that are 0 left out.
std::string ImportSummaryText(const ImportCounts& counts);

// One line's bookmark as the import reads it, its URL cut at its first CR, LF or NUL. False
// when the line holds none in the expected shape; the scheme and duplicate tests are the
// import's, not this one's.
struct BookmarkLine {
  std::string url;
  std::string title;
  std::int32_t add_date = 0;
  std::int32_t last_visit = 0;
};
bool ParseBookmarkLine(std::string_view line, BookmarkLine* bookmark);

}  // namespace pw
