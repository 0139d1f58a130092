// Two texts compared: never a crash, the lines shown account for every line of both texts
// and rebuild them, and the unified rendering counts its hunks' lines right.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compare/difference.h"
#include "compare/unified_diff.h"

namespace {

// Recounts from the raw bytes what the comparison claims, and aborts on any mismatch. The input is
// cut into a context number and two texts. Their difference is walked to check line numbers, made
// again with every line kept to rebuild both texts, and last rendered as a unified diff whose
// hunks CheckUnified counts. A last line without a newline counts as a line, so "a" and "a\n" both
// have one.
int LineCount(std::string_view text) {
  int lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || i + 1 == text.size()) ++lines;
  }
  return lines;
}

std::string WithFinalNewline(std::string_view text) {
  std::string result(text);
  // An empty text has no line, so it must not become one blank line.
  if (!result.empty() && result.back() != '\n') result.push_back('\n');
  return result;
}

// The lines of one side of a unified diff's hunks, checked against their headers.
void CheckUnified(const std::string& diff) {
  std::size_t at = diff.find("@@ ");
  while (at != std::string::npos) {
    int old_start = 0;
    int old_count = 0;
    int new_start = 0;
    int new_count = 0;
    // All four numbers are required: a header with its counts left out, such as "@@ -3 +3 @@",
    // aborts.
    if (std::sscanf(diff.c_str() + at, "@@ -%d,%d +%d,%d @@", &old_start, &old_count, &new_start,
                    &new_count) != 4)
      std::abort();
    std::size_t line = diff.find('\n', at) + 1;
    while (line < diff.size() && diff.compare(line, 3, "@@ ") != 0) {
      const char mark = diff[line];
      if (mark != '-') --new_count;
      if (mark != '+') --old_count;
      if (mark != ' ' && mark != '-' && mark != '+') std::abort();
      line = diff.find('\n', line) + 1;
    }
    if (old_count != 0 || new_count != 0) std::abort();
    at = line < diff.size() ? line : std::string::npos;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte is the context; a NUL parts the old text from the new.
  const int context = data[0] % 8 - 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = input.find('\0');
  const std::string_view old_text = input.substr(0, split);
  const std::string_view new_text =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const pw::compare::Difference difference = pw::compare::Compare(old_text, new_text, context);
  int old_lines = 0;
  int new_lines = 0;
  for (const pw::compare::DiffLine& line : difference.lines) {
    const bool folded = line.kind == pw::compare::DiffLine::Kind::kFolded;
    if (line.kind != pw::compare::DiffLine::Kind::kAdded) {
      old_lines += folded ? line.folded : 1;
      // A folded entry carries the number of its first line. With 3 old lines before it and 5
      // folded, old_lines is now 8 and old_line must be 8 - 5 + 1 = 4.
      if (line.old_line != old_lines - (folded ? line.folded : 1) + 1) std::abort();
    }
    if (line.kind != pw::compare::DiffLine::Kind::kRemoved) {
      new_lines += folded ? line.folded : 1;
      if (line.new_line != new_lines - (folded ? line.folded : 1) + 1) std::abort();
    }
  }
  if (old_lines != LineCount(old_text) || new_lines != LineCount(new_text)) std::abort();
  // Texts that differ only in a missing final newline must be reported as identical.
  if (difference.identical != (WithFinalNewline(old_text) == WithFinalNewline(new_text)))
    std::abort();
  if (difference.words_added < 0 || difference.words_removed < 0) std::abort();
  if (difference.first_added_words.size() > pw::compare::Difference::kFirstAddedBytes) std::abort();

  // With every line kept, the lines rebuild both texts.
  std::string rebuilt_old;
  std::string rebuilt_new;
  for (const pw::compare::DiffLine& line : pw::compare::Compare(old_text, new_text, -1).lines) {
    if (line.kind != pw::compare::DiffLine::Kind::kAdded)
      rebuilt_old += pw::compare::OldText(line) + "\n";
    if (line.kind != pw::compare::DiffLine::Kind::kRemoved)
      rebuilt_new += pw::compare::NewText(line) + "\n";
  }
  if (rebuilt_old != WithFinalNewline(old_text) || rebuilt_new != WithFinalNewline(new_text))
    std::abort();
  CheckUnified(pw::compare::UnifiedDiff(difference, "a", "b"));
  return 0;
}
