/*
 * Turns stored page versions into the text a terminal shows: a tab-separated history, and the
 * difference between two versions. For the difference, both bodies are reduced to readable text
 * and compared, and the result goes out either as a plain unified diff or, with colour, line by
 * line with marks around the changed words. Page text and the page's address pass through the
 * escaping in AppendPrintable, while the colour sequences are added around that text directly.
 */
#include "cli/version_output.h"

#include <ctime>

#include "compare/difference.h"
#include "compare/readable_text.h"
#include "compare/unified_diff.h"

namespace pw::cli {
namespace {

// These sequences must be appended straight to the output: AppendPrintable would write their ESC
// byte out as visible characters.
constexpr std::string_view kAddedColor = "\x1b[32m";
constexpr std::string_view kRemovedColor = "\x1b[31;9m";  // red, struck through
constexpr std::string_view kFoldedColor = "\x1b[36m";
constexpr std::string_view kTitleColor = "\x1b[1m";
constexpr std::string_view kPlain = "\x1b[m";

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendPrintable(text, &out);
  return out;
}

std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "version 2, 2026-12-19 20:41:05".
std::string VersionLabel(NumberedVersion v) {
  // Dereferences v.version, so the caller has to deal with a missing version first, as ChangesText
  // does for `before`.
  return "version " + std::to_string(v.number) + ", " + TimeText(v.version->fetched_at);
}

// Appends `text` between `open` and `close` in `color`, its trailing blanks after the
// marks unless `keep_blanks` is false.
void AppendMarked(std::string_view text, std::string_view open, std::string_view close,
                  std::string_view color, bool color_on, bool keep_blanks, std::string* out) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // Empty text or text of blanks alone gets no marks, so a bare "{++}" is never printed.
  if (end == 0) {
    if (keep_blanks) AppendPrintable(text, out);
    return;
  }
  if (color_on) *out += color;
  *out += open;
  AppendPrintable(text.substr(0, end), out);
  *out += close;
  if (color_on) *out += kPlain;
  // The blanks come after the closing mark and the colour reset, which keeps the strike-through
  // off them.
  if (keep_blanks) AppendPrintable(text.substr(end), out);
}

constexpr std::string_view kAddedOpen = "{+", kAddedClose = "+}";
constexpr std::string_view kRemovedOpen = "[-", kRemovedClose = "-]";

// In a wholly added or removed line the line's kind decides the marks and the spans' own kinds are
// not looked at; only a changed line is marked span by span.
void AppendWordLine(const compare::DiffLine& line, bool color, std::string* out) {
  using Kind = compare::DiffLine::Kind;
  switch (line.kind) {
    case Kind::kFolded:
      if (color) *out += kFoldedColor;
      *out += "... " + Plural(line.folded, "unchanged line", "unchanged lines") + " ...";
      if (color) *out += kPlain;
      break;
    case Kind::kSame:
      for (const compare::Span& span : line.spans) AppendPrintable(span.text, out);
      break;
    case Kind::kAdded:
      for (const compare::Span& span : line.spans)
        AppendMarked(span.text, kAddedOpen, kAddedClose, kAddedColor, color, false, out);
      break;
    case Kind::kRemoved:
      for (const compare::Span& span : line.spans)
        AppendMarked(span.text, kRemovedOpen, kRemovedClose, kRemovedColor, color, false, out);
      break;
    case Kind::kChanged:
      for (std::size_t i = 0; i < line.spans.size(); ++i) {
        const compare::Span& span = line.spans[i];
        switch (span.kind) {
          case compare::Span::Kind::kSame:
            AppendPrintable(span.text, out);
            break;
          case compare::Span::Kind::kAdded:
            AppendMarked(span.text, kAddedOpen, kAddedClose, kAddedColor, color, true, out);
            break;
          // Removed "old " followed by added "new " gives "[-old-]{+new+} ", with one blank rather
          // than two.
          case compare::Span::Kind::kRemoved: {
            // The old line's blanks go where no added words take the removed ones' place.
            const bool replaced =
                i + 1 < line.spans.size() && line.spans[i + 1].kind == compare::Span::Kind::kAdded;
            AppendMarked(span.text, kRemovedOpen, kRemovedClose, kRemovedColor, color, !replaced,
                         out);
            break;
          }
        }
      }
      break;
  }
  *out += '\n';
}

}  // namespace

std::string TimeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = "";
  // localtime_r gives null for a time whose year does not fit the calendar fields, and strftime
  // gives 0 when the text does not fit the buffer. Either way the bare number of seconds is
  // returned.
  if (localtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

std::string HistoryLines(const std::vector<history::VersionInfo>& versions) {
  std::string out;
  int number = 0;
  for (const history::VersionInfo& info : versions) {
    // The number is the place in the vector, so the caller's order decides it. A second version of
    // 5120 bytes with 12 words added and 3 removed reads 2, its time, 5120, +12 and -3.
    out += std::to_string(++number) + '\t' + TimeText(info.fetched_at) + '\t' +
           std::to_string(info.size) + "\t+" + std::to_string(info.summary.words_added) + "\t-" +
           std::to_string(info.summary.words_removed) + '\n';
  }
  return out;
}

// `after.version` must not be null; `before.version` may be. An empty result means there is
// nothing to report.
std::string ChangesText(std::string_view url, NumberedVersion before, NumberedVersion after,
                        bool color) {
  // Takes the place of a missing `before`; it has to outlive the reference bound to it on the next
  // line.
  const history::Version empty;
  const history::Version& old_version = before.version != nullptr ? *before.version : empty;
  const history::Version& new_version = *after.version;
  const std::string page = Printable(url);
  const std::string old_label =
      page + " (" + (before.version != nullptr ? VersionLabel(before) : "nothing before") + ")";
  const std::string new_label = page + " (" + VersionLabel(after) + ")";

  const compare::PageText old_text =
      compare::ReadableText(old_version.body, old_version.content_type);
  const compare::PageText new_text =
      compare::ReadableText(new_version.body, new_version.content_type);
  // One binary side is enough to rule out a text comparison. A first version is reported even if
  // its body is empty, because the equality test applies only when there is a version before it.
  if (old_text.binary || new_text.binary) {
    if (before.version != nullptr && old_version.body == new_version.body) return {};
    return "Binary content of " + page + " changed: " + std::to_string(old_version.body.size()) +
           " bytes (" + (before.version != nullptr ? VersionLabel(before) : "nothing before") +
           ") to " + std::to_string(new_version.body.size()) + " bytes (" + VersionLabel(after) +
           ")\n";
  }
  const compare::Difference difference = compare::Compare(old_text.text, new_text.text);
  if (!color) {
    if (difference.identical) return {};
    // No colour sequences are in the diff, so the whole of it can be escaped at once. The address
    // in the labels is escaped already, and a second pass leaves it alone because escapes are made
    // of printable characters.
    return Printable(compare::UnifiedDiff(difference, old_label, new_label));
  }
  // Only the coloured form gets here, so the sequences below need no test of `color`.
  std::string out;
  out += kTitleColor;
  out += new_label + " against " +
         (before.version != nullptr ? VersionLabel(before) : std::string("nothing before")) + ": " +
         Plural(difference.words_added, "word", "words") + " added, " +
         std::to_string(difference.words_removed) + " removed";
  out += kPlain;
  out += '\n';
  if (difference.identical) {
    out += "The text reads the same.\n";
    return out;
  }
  for (const compare::DiffLine& line : difference.lines) AppendWordLine(line, color, &out);
  return out;
}

void AppendPrintable(std::string_view text, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A plain char may be signed; the ranges and the shifts that index kDigits need a value from 0
    // to 255.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {  // a C1 control in UTF-8
        *out += "\\u00";
        *out += kDigits[next >> 4];
        *out += kDigits[next & 0xF];
        ++i;
        continue;
      }
    }
    // ESC, 0x1B, becomes "\x1b". Bytes from 0x80 up are copied, so that multi-byte characters
    // survive.
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
      *out += "\\x";
      *out += kDigits[byte >> 4];
      *out += kDigits[byte & 0xF];
      continue;
    }
    *out += text[i];
  }
}

}  // namespace pw::cli
