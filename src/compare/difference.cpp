#include "compare/difference.h"

#include <algorithm>
#include <cstdint>
#include <dtl/dtl.hpp>
#include <functional>
#include <numeric>
#include <unordered_map>

namespace pw::compare {

namespace {

// How much work the line matching, and all the word matching of one comparison together,
// may do before the rest is compared coarsely: a step is one of dtl's diagonal extensions
// or one comparison of two elements, and this many take about a tenth of a second.
constexpr long long kLineSteps = 8'000'000;
constexpr long long kWordSteps = 8'000'000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A word with the spaces after it; the first of a line also carries the spaces before it,
// and a line of spaces alone is one token with an empty word.
struct Token {
  std::string_view word;
  std::string_view text;
};

std::vector<Token> Tokens(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  std::size_t text_start = 0;
  if (i == line.size()) {
    if (!line.empty()) tokens.push_back({line.substr(i), line});
    return tokens;
  }
  while (i < line.size()) {
    const std::size_t word_start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    const std::size_t word_end = i;
    while (i < line.size() && IsSpace(line[i])) ++i;
    tokens.push_back(
        {line.substr(word_start, word_end - word_start), line.substr(text_start, i - text_start)});
    text_start = i;
  }
  return tokens;
}

template <typename Visit>
void ForEachWord(std::string_view line, Visit visit) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) visit(line.substr(start, i - start));
  }
}

int CountWords(std::string_view line) {
  int words = 0;
  ForEachWord(line, [&](std::string_view) { ++words; });
  return words;
}

enum class Edit : std::uint8_t { kSame, kRemoved, kAdded };

// What the bounded matching may still spend, shared by the calls it bounds.
struct Budget {
  long long steps_left;
};

// dtl's element comparison, on indices into two lists of ids, counting dtl's work. dtl
// goes round in rounds, round p extending (delta + 2p + 1) diagonals and the diagonal
// through the two lists' ends last; each extension compares along its diagonal until a
// mismatch. So a comparison on that last diagonal after a mismatch there starts a new round,
// and the rounds tell the extensions, compared or not. Once the budget is spent, this ends
// dtl's search at once: it holds equal only the elements on that last diagonal, so dtl's
// next step runs straight down it to the end, and the script it makes is thrown away.
class BoundedCompare : public dtl::Compare<int> {
 public:
  BoundedCompare() = default;
  BoundedCompare(const int* old_ids, const int* new_ids, long long old_size, long long new_size,
                 Budget* budget, bool* spent)
      : old_ids_(old_ids),
        new_ids_(new_ids),
        corner_(new_size - old_size),
        delta_(std::max(old_size, new_size) - std::min(old_size, new_size)),
        budget_(budget),
        spent_(spent) {}

  bool impl(const int& old_index, const int& new_index) const override {
    const bool on_corner = new_index - old_index == corner_;
    if (*spent_) return on_corner;
    long long steps = 1;
    if (on_corner && !extending_corner_) steps += delta_ + 2 * rounds_++ + 1;
    budget_->steps_left -= steps;
    if (budget_->steps_left < 0) {
      *spent_ = true;
      return on_corner;
    }
    const bool equal = old_ids_[old_index] == new_ids_[new_index];
    if (on_corner) extending_corner_ = equal;
    return equal;
  }

 private:
  const int* old_ids_ = nullptr;
  const int* new_ids_ = nullptr;
  long long corner_ = 0;  // new index - old index on the diagonal through both ends
  long long delta_ = 0;
  Budget* budget_ = nullptr;
  bool* spent_ = nullptr;
  // dtl calls impl through a const reference.
  mutable long long rounds_ = 0;
  mutable bool extending_corner_ = false;  // the last comparison on the corner matched
};

void AppendRun(Edit edit, std::size_t count, std::vector<Edit>* edits) {
  edits->insert(edits->end(), count, edit);
}

// The edits that turn `old_ids` into `new_ids`: kSame steps through both, kRemoved through
// the old, kAdded through the new. False when the budget ran out or the lists are plainly
// too far apart for it; the part between their common start and end is then all removed,
// then all added.
bool Match(const std::vector<int>& old_ids, const std::vector<int>& new_ids, Budget* budget,
           std::vector<Edit>* edits) {
  std::size_t old_end = old_ids.size();
  std::size_t new_end = new_ids.size();
  std::size_t start = 0;
  while (start < old_end && start < new_end && old_ids[start] == new_ids[start]) ++start;
  while (old_end > start && new_end > start && old_ids[old_end - 1] == new_ids[new_end - 1]) {
    --old_end;
    --new_end;
  }
  const std::size_t suffix = old_ids.size() - old_end;
  const auto m = static_cast<long long>(old_end - start);
  const auto n = static_cast<long long>(new_end - start);
  AppendRun(Edit::kSame, start, edits);
  const auto coarse = [&] {
    AppendRun(Edit::kRemoved, static_cast<std::size_t>(m), edits);
    AppendRun(Edit::kAdded, static_cast<std::size_t>(n), edits);
    AppendRun(Edit::kSame, suffix, edits);
  };
  if (m == 0 || n == 0) {
    coarse();
    return true;
  }
  // At least this many of the shorter list's elements have no partner, so dtl needs at
  // least this many rounds: when those alone are past the budget, do not start.
  int max_id = 0;
  for (std::size_t i = start; i < old_end; ++i) max_id = std::max(max_id, old_ids[i]);
  for (std::size_t j = start; j < new_end; ++j) max_id = std::max(max_id, new_ids[j]);
  std::vector<int> counts(static_cast<std::size_t>(max_id) + 1, 0);
  for (std::size_t i = start; i < old_end; ++i) ++counts[old_ids[i]];
  long long common = 0;
  for (std::size_t j = start; j < new_end; ++j) {
    if (counts[new_ids[j]] > 0) {
      --counts[new_ids[j]];
      ++common;
    }
  }
  const long long unmatched = std::min(m, n) - common;
  const long long delta = std::max(m, n) - std::min(m, n);
  if ((unmatched + 1) * (delta + unmatched + 1) > budget->steps_left) {
    budget->steps_left = 0;
    coarse();
    return false;
  }

  std::vector<int> old_indices(static_cast<std::size_t>(m));
  std::vector<int> new_indices(static_cast<std::size_t>(n));
  std::iota(old_indices.begin(), old_indices.end(), 0);
  std::iota(new_indices.begin(), new_indices.end(), 0);
  bool spent = false;
  const BoundedCompare compare(old_ids.data() + start, new_ids.data() + start, m, n, budget,
                               &spent);
  dtl::Diff<int, std::vector<int>, BoundedCompare> diff(old_indices, new_indices, compare);
  diff.compose();
  if (spent) {
    coarse();
    return false;
  }
  for (const auto& [element, info] : diff.getSes().getSequence()) {
    edits->push_back(info.type == dtl::SES_COMMON   ? Edit::kSame
                     : info.type == dtl::SES_DELETE ? Edit::kRemoved
                                                    : Edit::kAdded);
  }
  AppendRun(Edit::kSame, suffix, edits);
  return true;
}

// Numbers for texts, equal numbers for equal texts.
class Interner {
 public:
  explicit Interner(std::size_t expected) { ids_.reserve(expected); }
  int Id(std::string_view text) {
    return ids_.try_emplace(text, static_cast<int>(ids_.size())).first->second;
  }

 private:
  std::unordered_map<std::string_view, int> ids_;
};

// The hashes of a line's words, sorted, to tell how alike two lines are.
std::vector<std::size_t> WordBag(std::string_view line) {
  std::vector<std::size_t> bag;
  ForEachWord(line,
              [&](std::string_view word) { bag.push_back(std::hash<std::string_view>{}(word)); });
  std::sort(bag.begin(), bag.end());
  return bag;
}

// True when two lines share at least half their words (counted with repeats, against the
// two lines' words together), or both have none.
bool Alike(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  if (a.empty() && b.empty()) return true;
  std::size_t common = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++common;
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return 4 * common >= a.size() + b.size();
}

// One line of the result before folding: indices into the old and new lines.
struct Step {
  DiffLine::Kind kind;
  int old_index;
  int new_index;
};

// Pairs the removed and added lines of one place: alike lines in order become changed
// lines. Where the next two are not alike, the nearest alike line up to kLookAhead lines
// ahead on either side decides which lines were only added or only removed, so a block
// put in or taken out between changed lines leaves the lines after it paired.
void PairLines(const std::vector<std::string_view>& old_lines,
               const std::vector<std::string_view>& new_lines, const std::vector<int>& removed,
               const std::vector<int>& added, std::vector<Step>* steps) {
  constexpr std::size_t kLookAhead = 8;
  if (removed.size() == 1 && added.size() == 1) {
    steps->push_back({DiffLine::Kind::kChanged, removed[0], added[0]});
    return;
  }
  // Each line's words are bagged once, when first looked at.
  std::vector<std::vector<std::size_t>> removed_bags(removed.size());
  std::vector<std::vector<std::size_t>> added_bags(added.size());
  std::vector<bool> removed_bagged(removed.size(), false);
  std::vector<bool> added_bagged(added.size(), false);
  const auto alike = [&](std::size_t i, std::size_t j) {
    if (!removed_bagged[i]) {
      removed_bags[i] = WordBag(old_lines[removed[i]]);
      removed_bagged[i] = true;
    }
    if (!added_bagged[j]) {
      added_bags[j] = WordBag(new_lines[added[j]]);
      added_bagged[j] = true;
    }
    return Alike(removed_bags[i], added_bags[j]);
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < removed.size() && j < added.size()) {
    if (alike(i, j)) {
      steps->push_back({DiffLine::Kind::kChanged, removed[i++], added[j++]});
      continue;
    }
    std::size_t only_added = 0;
    std::size_t only_removed = 0;
    for (std::size_t ahead = 1; ahead <= kLookAhead; ++ahead) {
      if (j + ahead < added.size() && alike(i, j + ahead)) {
        only_added = ahead;
        break;
      }
      if (i + ahead < removed.size() && alike(i + ahead, j)) {
        only_removed = ahead;
        break;
      }
    }
    if (only_added > 0) {
      for (; only_added > 0; --only_added)
        steps->push_back({DiffLine::Kind::kAdded, -1, added[j++]});
    } else if (only_removed > 0) {
      for (; only_removed > 0; --only_removed)
        steps->push_back({DiffLine::Kind::kRemoved, removed[i++], -1});
    } else {
      steps->push_back({DiffLine::Kind::kRemoved, removed[i++], -1});
      steps->push_back({DiffLine::Kind::kAdded, -1, added[j++]});
    }
  }
  for (; i < removed.size(); ++i) steps->push_back({DiffLine::Kind::kRemoved, removed[i], -1});
  for (; j < added.size(); ++j) steps->push_back({DiffLine::Kind::kAdded, -1, added[j]});
}

void AddSpan(Span::Kind kind, std::string_view text, std::vector<Span>* spans) {
  if (text.empty()) return;
  if (!spans->empty() && spans->back().kind == kind) {
    spans->back().text.append(text);
  } else {
    spans->push_back({kind, std::string(text)});
  }
}

class FirstWords {
 public:
  explicit FirstWords(std::string* out) : out_(out) {}
  void Add(std::string_view text) {
    ForEachWord(text, [&](std::string_view word) {
      if (words_ >= Difference::kFirstAddedWords || full_) return;
      const std::size_t separator = out_->empty() ? 0 : 1;
      if (out_->size() + separator >= Difference::kFirstAddedBytes) {
        full_ = true;
        return;
      }
      const std::size_t room = Difference::kFirstAddedBytes - out_->size() - separator;
      if (separator != 0) out_->push_back(' ');
      if (word.size() > room) {
        // A cut word ends the list; never inside a character.
        std::size_t end = room;
        while (end > 0 && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
        out_->append(word.substr(0, end));
        full_ = true;
        return;
      }
      out_->append(word);
      ++words_;
    });
  }

 private:
  std::string* out_;
  int words_ = 0;
  bool full_ = false;
};

// The words of a changed line. False when the budget ran out and the line's words are
// shown all removed, then all added.
bool CompareWords(std::string_view old_line, std::string_view new_line, Budget* budget,
                  DiffLine* line, Difference* difference, FirstWords* first_words) {
  const std::vector<Token> old_tokens = Tokens(old_line);
  const std::vector<Token> new_tokens = Tokens(new_line);
  Interner interner(old_tokens.size() + new_tokens.size());
  std::vector<int> old_ids;
  std::vector<int> new_ids;
  old_ids.reserve(old_tokens.size());
  new_ids.reserve(new_tokens.size());
  for (const Token& token : old_tokens) old_ids.push_back(interner.Id(token.word));
  for (const Token& token : new_tokens) new_ids.push_back(interner.Id(token.word));
  std::vector<Edit> edits;
  const bool complete = Match(old_ids, new_ids, budget, &edits);

  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t k = 0;
  while (k < edits.size()) {
    if (edits[k] == Edit::kSame) {
      AddSpan(Span::Kind::kSame, new_tokens[j].text, &line->spans);
      ++i;
      ++j;
      ++k;
      continue;
    }
    // A place where words gave way: the removed ones first, then those that replaced them.
    const std::size_t first_old = i;
    const std::size_t first_new = j;
    for (; k < edits.size() && edits[k] != Edit::kSame; ++k) {
      if (edits[k] == Edit::kRemoved) {
        ++i;
      } else {
        ++j;
      }
    }
    for (std::size_t r = first_old; r < i; ++r) {
      AddSpan(Span::Kind::kRemoved, old_tokens[r].text, &line->spans);
      if (!old_tokens[r].word.empty()) ++difference->words_removed;
    }
    for (std::size_t a = first_new; a < j; ++a) {
      AddSpan(Span::Kind::kAdded, new_tokens[a].text, &line->spans);
      if (!new_tokens[a].word.empty()) ++difference->words_added;
      first_words->Add(new_tokens[a].word);
    }
  }
  return complete;
}

}  // namespace

Difference Compare(std::string_view old_text, std::string_view new_text, int context) {
  Difference difference;
  const std::vector<std::string_view> old_lines = SplitLines(old_text);
  const std::vector<std::string_view> new_lines = SplitLines(new_text);
  std::vector<Edit> edits;
  {
    Interner interner(old_lines.size() + new_lines.size());
    std::vector<int> old_ids;
    std::vector<int> new_ids;
    old_ids.reserve(old_lines.size());
    new_ids.reserve(new_lines.size());
    for (const std::string_view line : old_lines) old_ids.push_back(interner.Id(line));
    for (const std::string_view line : new_lines) new_ids.push_back(interner.Id(line));
    Budget budget{kLineSteps};
    difference.coarse = !Match(old_ids, new_ids, &budget, &edits);
  }

  // The lines in order, each place where lines gave way paired up.
  std::vector<Step> steps;
  steps.reserve(edits.size());
  {
    int i = 0;
    int j = 0;
    std::vector<int> removed;
    std::vector<int> added;
    std::size_t k = 0;
    while (k < edits.size()) {
      if (edits[k] == Edit::kSame) {
        steps.push_back({DiffLine::Kind::kSame, i++, j++});
        ++k;
        continue;
      }
      removed.clear();
      added.clear();
      for (; k < edits.size() && edits[k] != Edit::kSame; ++k) {
        if (edits[k] == Edit::kRemoved) {
          removed.push_back(i++);
        } else {
          added.push_back(j++);
        }
      }
      PairLines(old_lines, new_lines, removed, added, &steps);
    }
  }
  difference.identical = std::all_of(steps.begin(), steps.end(), [](const Step& step) {
    return step.kind == DiffLine::Kind::kSame;
  });

  Budget word_budget{kWordSteps};
  FirstWords first_words(&difference.first_added_words);
  const auto emit = [&](const Step& step) {
    DiffLine line;
    line.kind = step.kind;
    line.old_line = step.old_index + 1;
    line.new_line = step.new_index + 1;
    switch (step.kind) {
      case DiffLine::Kind::kSame:
        line.spans.push_back({Span::Kind::kSame, std::string(new_lines[step.new_index])});
        break;
      case DiffLine::Kind::kRemoved:
        line.spans.push_back({Span::Kind::kRemoved, std::string(old_lines[step.old_index])});
        difference.words_removed += CountWords(old_lines[step.old_index]);
        break;
      case DiffLine::Kind::kAdded:
        line.spans.push_back({Span::Kind::kAdded, std::string(new_lines[step.new_index])});
        difference.words_added += CountWords(new_lines[step.new_index]);
        first_words.Add(new_lines[step.new_index]);
        break;
      case DiffLine::Kind::kChanged:
        line.old_text = std::string(old_lines[step.old_index]);
        if (!CompareWords(old_lines[step.old_index], new_lines[step.new_index], &word_budget, &line,
                          &difference, &first_words))
          difference.coarse = true;
        break;
      case DiffLine::Kind::kFolded:
        break;
    }
    difference.lines.push_back(std::move(line));
  };

  // Unchanged stretches keep `context` lines next to each change and fold the rest.
  std::size_t k = 0;
  while (k < steps.size()) {
    if (steps[k].kind != DiffLine::Kind::kSame) {
      emit(steps[k++]);
      continue;
    }
    std::size_t end = k;
    while (end < steps.size() && steps[end].kind == DiffLine::Kind::kSame) ++end;
    const std::size_t length = end - k;
    std::size_t head = length;
    std::size_t tail = 0;
    if (context >= 0) {
      const auto kept = static_cast<std::size_t>(context);
      head = k > 0 ? std::min(kept, length) : 0;
      tail = end < steps.size() ? std::min(kept, length - head) : 0;
    }
    const std::size_t folded = length - head - tail;
    for (std::size_t s = k; s < k + head; ++s) emit(steps[s]);
    if (folded > 0) {
      DiffLine line;
      line.kind = DiffLine::Kind::kFolded;
      line.old_line = steps[k + head].old_index + 1;
      line.new_line = steps[k + head].new_index + 1;
      line.folded = static_cast<int>(folded);
      difference.lines.push_back(std::move(line));
    }
    for (std::size_t s = end - tail; s < end; ++s) emit(steps[s]);
    k = end;
  }
  return difference;
}

std::string OldText(const DiffLine& line) {
  switch (line.kind) {
    case DiffLine::Kind::kSame:
    case DiffLine::Kind::kRemoved:
      return line.spans.empty() ? std::string() : line.spans.front().text;
    case DiffLine::Kind::kChanged:
      return line.old_text;
    case DiffLine::Kind::kAdded:
    case DiffLine::Kind::kFolded:
      break;
  }
  return {};
}

std::string NewText(const DiffLine& line) {
  if (line.kind == DiffLine::Kind::kRemoved || line.kind == DiffLine::Kind::kFolded) return {};
  std::string text;
  for (const Span& span : line.spans) {
    if (span.kind != Span::Kind::kRemoved) text.append(span.text);
  }
  return text;
}

}  // namespace pw::compare
