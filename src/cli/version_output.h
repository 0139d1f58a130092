#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/version_store.h"

namespace pw::cli {

// "2026-12-19 20:41:05", in local time.
std::string TimeText(std::int64_t seconds);

// The lines of `history`: for each version, oldest first, its number (from 1), the time
// it was fetched, its size in bytes and the words added and removed against the version
// before ("+12", "-3"), separated by tabs.
std::string HistoryLines(const std::vector<history::VersionInfo>& versions);

// One version as `changes` names it: its number among the page's versions and its text.
struct NumberedVersion {
  int number = 0;
  const history::Version* version = nullptr;
};

// The difference of `after` to `before` (none: `after` is the page's first version, all of
// it added). Without colour as unified-diff lines, labelled with `url`, the version numbers
// and times, and nothing for texts that read the same; with colour word by word, added words
// green in "{+...+}" and removed ones red, struck through, in "[-...-]", so that it reads
// in black and white too, under a line that names the versions and counts the words.
// Control bytes of the pages' texts are written out ("\x1b"), never sent to the terminal.
std::string ChangesText(std::string_view url, NumberedVersion before, NumberedVersion after,
                        bool color);

// `text` with control bytes other than tab and line feed written out as "\xNN" (and the C1
// controls, U+0080 to U+009F, as "\u0080"), so that a page's text cannot send the terminal
// a control sequence. Appended to `out`.
void AppendPrintable(std::string_view text, std::string* out);

}  // namespace pw::cli
