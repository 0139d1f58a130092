#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pw::compare {

// What a page's check looks at and what counts as a change, each part optional. Default
// rules are no rules: IsEmpty() is true and the check judges the page as it always has.
struct WatchRules {
  enum class Selector { kNone, kCss, kXPath };
  // Which additions and removals of words make a change.
  enum class Change { kAddedOrRemoved, kAdded, kRemoved };

  Selector selector_kind = Selector::kNone;
  std::string selector;  // a CSS selector list or an XPath 1.0 expression
  // One RE2 pattern a line, as the user typed them; a line of the text that any of them
  // matches is left out. Empty lines stand for nothing (they keep the line numbers).
  std::vector<std::string> ignore_patterns;
  Change changed_when = Change::kAddedOrRemoved;
  int min_words = 1;  // at least this many words changed, 1 and up

  bool IsEmpty() const;
  bool operator==(const WatchRules&) const = default;
};

// The rules as one text of "key=value" lines under a version line, for the database and the
// clipboard. Default rules are the empty text.
std::string SerializeRules(const WatchRules& rules);

// Reads what SerializeRules wrote, and damaged or older texts as well as it can: unknown keys
// and lines are skipped, a bad value leaves that part at its default. Never fails.
WatchRules ParseRules(std::string_view text);

// What is wrong with each part of the rules, for the properties page and the cli. Empty
// fields mean the rules can be stored and applied.
struct RulesErrors {
  std::string selector;  // "unsupported selector ':hover' at 5", "the expression does not..."
  std::string ignore_patterns;  // "line 2: invalid escape sequence: \1"
  std::string min_words;
  bool Ok() const { return selector.empty() && ignore_patterns.empty() && min_words.empty(); }
};
RulesErrors Validate(const WatchRules& rules);

// Whether a difference of `words_added` and `words_removed` counts as a change under the
// rules. A word put in place of another counts once: the words changed are the more of the
// two counts that `changed_when` looks at.
bool CountsAsChanged(const WatchRules& rules, int words_added, int words_removed);

// A line of the text that an ignore pattern left out: its number in the text (from 1) and
// the line itself.
struct IgnoredLine {
  int number = 0;
  std::string text;
  bool operator==(const IgnoredLine&) const = default;
};

// The part of a page that the rules watch. When `ok` is false, `reason` says why the
// watched text could not be taken ("the watched part is not on the page") and the rest is
// empty.
struct SelectedText {
  bool ok = false;
  std::string text;  // the matched elements' readable text, without the ignored lines
  int matched = 0;   // how many elements the selector matched; 0 without one
  std::vector<IgnoredLine> ignored;
  std::string reason;
};

class PreparedRules;

// Applies the selector and the ignore patterns to a fetched page: `body` as received,
// `content_type` from its header. Without a selector the text is the whole page's readable
// text. An XPath expression must give nodes: elements give their readable text, attribute
// and text nodes their value, and one of another type (count(//p)) is refused with "the
// expression does not select elements". A line is ignored when a pattern finds something
// anywhere in it (anchor with ^ and $ for the whole line). The work is bounded: an
// expression that would run too long ends with a reason. Any thread; the rules are compiled
// on each call (see PreparedRules to compile them once).
SelectedText SelectText(std::string_view body, std::string_view content_type,
                        const WatchRules& rules);
SelectedText SelectText(std::string_view body, std::string_view content_type,
                        const PreparedRules& rules);

// Rules made ready to apply to many pages: the selector's XPath expression translated and
// the ignore patterns compiled once. Immutable once made; any number of threads may apply
// one at once. What SelectText gives is the same as with the rules themselves.
class PreparedRules {
 public:
  explicit PreparedRules(WatchRules rules);
  PreparedRules(const PreparedRules&) = delete;
  PreparedRules& operator=(const PreparedRules&) = delete;
  ~PreparedRules();

  const WatchRules& Rules() const { return rules_; }

  struct Pattern;  // a compiled ignore pattern

 private:
  friend SelectedText SelectText(std::string_view, std::string_view, const PreparedRules&);

  WatchRules rules_;
  std::string error_;  // why the rules cannot be applied; empty when they can
  std::string xpath_;  // the selector's expression; empty without a selector
  std::vector<Pattern> patterns_;
};

// The page's content signature under rules, in the form the check stores ("CRC = 0x..."):
// the CRC-32 of `text` with every run of three or more digits left out, so that dates and
// counters in the watched part do not count as changes.
std::string TextSignature(std::string_view text);

// The signature a check stores for a page under non-empty `rules`: TextSignature of the
// watched text, then ", rules 0x" and the CRC-32 of what that text was taken of (the
// selector and the ignore patterns, not "Changed only when", which takes nothing out), so
// that a later check can tell a signature of another text apart. Empty rules give
// TextSignature alone.
std::string WatchedSignature(std::string_view text, const WatchRules& rules);

// Whether `signature`, as a check stored it, was taken of the text that `rules` watch: for
// non-empty rules, WatchedSignature under the same selector and ignore patterns; for empty
// rules, anything but such a signature (a Last-modified value or a whole page's sum). When
// not, the rules were set, changed or cleared since, and a new signature says nothing of a
// change. An empty signature (a page never checked) fits any rules.
bool SignatureFits(std::string_view signature, const WatchRules& rules);

}  // namespace pw::compare
