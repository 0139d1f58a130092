#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compare/difference.h"

namespace pw::compare {

// A difference in the unified format that diff -u writes and patch reads: a "--- " and a
// "+++ " line with the labels given (a page's address and the versions' times, say), then
// a hunk for each stretch between folded lines, headed "@@ -a,b +c,d @@", its lines marked
// ' ' (unchanged), '-' (removed) and '+' (added); a changed line is its old line removed and
// its new line added, the removed lines of one place before the added ones. Identical
// texts give "". Lines end with '\n'.
std::string UnifiedDiff(const Difference& difference, std::string_view old_label,
                        std::string_view new_label);

// What goes around added and removed words when a line is written with its words marked:
// colours for a terminal, or brackets for a pipe (the default).
struct WordMarks {
  std::string_view added_start = "{+";
  std::string_view added_end = "+}";
  std::string_view removed_start = "[-";
  std::string_view removed_end = "-]";
};

// One shown line with its added and removed words between their marks (a whole added or
// removed line marked whole), without '\n'; a folded line gives "" (the caller says how many
// lines it stands for).
std::string MarkedWords(const DiffLine& line, const WordMarks& marks = {});

}  // namespace pw::compare
