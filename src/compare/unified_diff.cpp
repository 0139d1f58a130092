/*
 * Turns a line-by-line difference into text, either as a patch of hunks or as one line with its
 * words marked. The patch is built in one pass over the lines: folded entries only move the two
 * line counters on, and each stretch between them becomes a hunk whose header is made from those
 * counters.
 */
#include "compare/unified_diff.h"

namespace pw::compare {

namespace {

void AppendLine(char mark, std::string_view text, std::string* out) {
  out->push_back(mark);
  out->append(text);
  out->push_back('\n');
}

// "a,b" of a hunk header: `before` lines precede the hunk, `count` are in it. A hunk with no
// lines on a side names the line before it, as diff does.
std::string Range(int before, int count) {
  // With 4 lines before the hunk, 3 lines in it give "5,3" and none give "4,0".
  return std::to_string(count == 0 ? before : before + 1) + "," + std::to_string(count);
}

}  // namespace

std::string UnifiedDiff(const Difference& difference, std::string_view old_label,
                        std::string_view new_label) {
  if (difference.identical) return {};
  std::string out;
  out.append("--- ").append(old_label).push_back('\n');
  out.append("+++ ").append(new_label).push_back('\n');
  const std::vector<DiffLine>& lines = difference.lines;
  int old_before = 0;  // old lines before the line at hand
  int new_before = 0;
  std::size_t k = 0;
  while (k < lines.size()) {
    if (lines[k].kind == DiffLine::Kind::kFolded) {
      old_before += lines[k].folded;
      new_before += lines[k].folded;
      ++k;
      continue;
    }
    std::size_t end = k;
    int old_count = 0;
    int new_count = 0;
    // The header comes before the lines it counts, so the stretch is measured first; a changed
    // line counts on both sides.
    for (; end < lines.size() && lines[end].kind != DiffLine::Kind::kFolded; ++end) {
      const DiffLine::Kind kind = lines[end].kind;
      if (kind != DiffLine::Kind::kAdded) ++old_count;
      if (kind != DiffLine::Kind::kRemoved) ++new_count;
    }
    out.append("@@ -" + Range(old_before, old_count) + " +" + Range(new_before, new_count) +
               " @@\n");
    while (k < end) {
      if (lines[k].kind == DiffLine::Kind::kSame) {
        AppendLine(' ', lines[k].spans.empty() ? "" : lines[k].spans.front().text, &out);
        ++k;
        continue;
      }
      // Line k is not kSame here, so the place holds at least one line and the loop moves on.
      std::size_t place_end = k;
      while (place_end < end && lines[place_end].kind != DiffLine::Kind::kSame) ++place_end;
      // Two passes over the same place: a changed line followed by an added one comes out as '-',
      // '+', '+'.
      for (std::size_t i = k; i < place_end; ++i) {
        if (lines[i].kind != DiffLine::Kind::kAdded) AppendLine('-', OldText(lines[i]), &out);
      }
      for (std::size_t i = k; i < place_end; ++i) {
        if (lines[i].kind != DiffLine::Kind::kRemoved) AppendLine('+', NewText(lines[i]), &out);
      }
      k = place_end;
    }
    // Moved only now, since the header needs the lines before the hunk.
    old_before += old_count;
    new_before += new_count;
  }
  return out;
}

// Spans "a " same, "b" removed and "c" added give "a [-b-]{+c+}" with the default marks.
std::string MarkedWords(const DiffLine& line, const WordMarks& marks) {
  std::string out;
  for (const Span& span : line.spans) {
    switch (span.kind) {
      case Span::Kind::kSame:
        out.append(span.text);
        break;
      case Span::Kind::kAdded:
        out.append(marks.added_start).append(span.text).append(marks.added_end);
        break;
      case Span::Kind::kRemoved:
        out.append(marks.removed_start).append(span.text).append(marks.removed_end);
        break;
    }
  }
  return out;
}

}  // namespace pw::compare
