#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pw::compare {

// A piece of a shown line: words with the spaces after them, or a whole line.
struct Span {
  enum class Kind { kSame, kAdded, kRemoved };
  Kind kind = Kind::kSame;
  std::string text;
};

// One line of a difference as it is shown.
struct DiffLine {
  enum class Kind {
    kSame,     // unchanged, kept as context around a change
    kAdded,    // only in the new text
    kRemoved,  // only in the old text
    kChanged,  // an old line and the new line that replaced it, alike enough to show the words
    kFolded,   // `folded` unchanged lines left out
  };
  Kind kind = Kind::kSame;
  // kSame, kAdded, kRemoved: one span, the line (without its '\n'). kChanged: the words,
  // same, removed and added in the order of the lines, removed words before the added
  // words that took their place; the same and added spans make the new line exactly, the
  // same spans carrying the new line's spaces. kFolded: none.
  std::vector<Span> spans;
  std::string old_text;  // kChanged only: the old line exactly
  int old_line = 0;      // 1-based line in the old text, 0 for an added line
  int new_line = 0;      // 1-based line in the new text, 0 for a removed line
  int folded = 0;        // kFolded: how many lines (old_line and new_line are the first)
};

// The difference of two texts, line by line and word by word.
struct Difference {
  std::vector<DiffLine> lines;
  int words_added = 0;    // in added lines and added inside changed lines
  int words_removed = 0;  // likewise removed
  // The first added words of the new text, in order, separated by single spaces: at most
  // kFirstAddedWords of them and kFirstAddedBytes, for a change notice.
  std::string first_added_words;
  bool identical = false;  // the texts have the same lines
  // The texts were too different to compare within the bounds (every line of a long
  // stretch different, or reordered): that stretch is shown wholly removed, then wholly
  // added. A changed line's words may be shown so too, for the same reason.
  bool coarse = false;

  static constexpr int kFirstAddedWords = 12;
  static constexpr std::size_t kFirstAddedBytes = 160;
};

// Compares `old_text` with `new_text` (UTF-8, lines separated by '\n'; a last '\n' ends the
// last line rather than starting an empty one). Lines are matched first; where old lines
// gave way to new ones, an old and a new line that share at least half their words (or the
// only old and new line of that place) are one changed line, and its words are matched in
// turn. Words are what lies between spaces, tabs and line ends, compared exactly. Unchanged
// lines more than `context` lines from any change are folded into kFolded lines (`context`
// below 0 keeps every line); identical texts give a single kFolded line of all their lines.
//
// Matching takes time about (lines) x (lines that differ), with a bound on the work: past
// it the rest is compared coarsely (see Difference::coarse), so any two texts of up to
// 64 MiB are compared in time about linear in their size. Any thread.
Difference Compare(std::string_view old_text, std::string_view new_text, int context = 3);

// The line as it was in the old text ("" for an added or a folded line) and as it is in
// the new one ("" for a removed or a folded line).
std::string OldText(const DiffLine& line);
std::string NewText(const DiffLine& line);

}  // namespace pw::compare
