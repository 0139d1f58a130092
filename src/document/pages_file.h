#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/page_record.h"

namespace pw {

// The pages file: a count, then each page record through the archive, the first one after
// the declaration of the page class ("CUrl"), each later one tagged with that class's
// number; nothing after the last page. These bytes are what every earlier version wrote and
// reads, so they stay as they are. The functions below may run on any thread; each page is
// read under its lock while it is stored.

// No pages file is this long (a list of 65,534 pages with long headers stays far below),
// so a longer file is not one, and a list that would need more is not written.
inline constexpr std::size_t kMaxPagesFileSize = std::size_t{1} << 30;

// The pages of a list in its order, as the list owns them.
using PageRecords = std::list<std::unique_ptr<PageRecord>>;

// The bytes of the pages file that holds `pages` in order.
std::vector<std::uint8_t> StorePagesFile(const PageRecords& pages);
// The same for pages that a list handed over by address; each must stay alive until the
// call returns.
std::vector<std::uint8_t> StorePagesFileFrom(std::span<PageRecord* const> pages);

// Appends the pages of the pages file in `bytes` to `pages`, in the order of the file.
// False for anything that is not a whole pages file (damaged, cut short, or with bytes
// after its last page), with `pages` left as it was.
bool LoadPagesFile(std::span<const std::uint8_t> bytes, PageRecords* pages);

// What ReadPagesFile found.
enum class PagesFileRead {
  kRead,
  kCannotOpen,     // the system's reason is in `error`
  kNotAPagesFile,  // not in the format, not a regular file, or too long to be one
};

// Reads the pages file at `path` (or the one a symbolic link names) and appends its pages
// to `pages` as LoadPagesFile does. A FIFO or device is refused without being opened, so it
// can neither hang the caller nor feed it without end. On kNotAPagesFile `error` gets "not
// a pages file"; on kRead it is left alone.
PagesFileRead ReadPagesFile(const std::string& path, PageRecords* pages, std::string* error);

// Writes `pages` as the pages file at `path` so that a failed or interrupted write leaves
// what was there whole: a temporary file beside it, flushed, then renamed over it. A file
// marked read-only is refused as a write in place would be ("Permission denied"), and so is
// a list too long to be read back ("File too large"). With `keep_old`, the file there is
// first moved aside ("NAME.bak", then "NAME.bak.2", ...) so that its bytes outlive the
// write. On failure returns false with the system's reason in `error`; on success `error`
// is emptied.
bool WritePagesFile(const std::string& path, const PageRecords& pages, bool keep_old,
                    std::string* error);
bool WritePagesFileFrom(const std::string& path, std::span<PageRecord* const> pages, bool keep_old,
                        std::string* error);

}  // namespace pw
