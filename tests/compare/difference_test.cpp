/*
 * Checks how two texts are compared and how the result is written out. Compare turns a pair of
 * texts into a Difference: lines with their kinds, spans and line numbers, together with word
 * counts and flags. Show flattens those lines into one string, so the tables can hold whole
 * results as literals, and Numbered supplies texts of known lines for the folding cases. The later
 * tests push Compare past its bound, then hand its result to UnifiedDiff and MarkedWords, where
 * the context chosen in Compare decides how many unchanged lines are left to print.
 */
#include "compare/difference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/unified_diff.h"

namespace pw::compare {
namespace {

// A difference written out line by line: "=" same, "+" added, "-" removed, "~" changed with
// its words marked, "." folded with its count; old and new line numbers after '@'.
std::string Show(const Difference& difference) {
  std::string out;
  for (const DiffLine& line : difference.lines) {
    switch (line.kind) {
      case DiffLine::Kind::kSame:
        out += "=";
        break;
      case DiffLine::Kind::kAdded:
        out += "+";
        break;
      case DiffLine::Kind::kRemoved:
        out += "-";
        break;
      case DiffLine::Kind::kChanged:
        out += "~";
        break;
      case DiffLine::Kind::kFolded:
        out += "." + std::to_string(line.folded);
        break;
    }
    // A folded line has no words to print: ".6@1,1" shows MarkedWords giving nothing for it. The
    // other kinds are expected to hold their text in one span, so the first is enough, and a line
    // without spans prints "?" to make the mismatch visible.
    out += line.kind == DiffLine::Kind::kFolded || line.kind == DiffLine::Kind::kChanged
               ? MarkedWords(line)
               : (line.spans.empty() ? "?" : line.spans.front().text);
    // A side the line does not exist on has number 0, as in "+new line here@0,2". A folded line
    // carries the numbers of the first line it hides.
    out += "@" + std::to_string(line.old_line) + "," + std::to_string(line.new_line) + "\n";
  }
  return out;
}

// Both ends are included and each line ends in a newline, so Numbered(1, 20) has exactly 20 lines.
// With from above to the text is empty.
std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(Compare, LinesAndWords) {
  const struct {
    const char* old_text;
    const char* new_text;
    const char* shown;
    // Both counts are of words, not lines: putting in the single line "new line here" adds 3. In a
    // changed line only the differing words count, so "10" to "12" is 1 added and 1 removed.
    int added;
    int removed;
    const char* first_added;
  } cases[] = {
      {"Price: 10 euro\n", "Price: 12 euro\n", "~Price: [-10 -]{+12 +}euro@1,1\n", 1, 1, "12"},
      {"a b c d\n", "a c d e\n", "~a [-b -]c d {+e+}@1,1\n", 1, 1, "e"},
      {"keep\n", "keep\nnew line here\n", "=keep@1,1\n+new line here@0,2\n", 3, 0, "new line here"},
      {"gone away\nkeep\n", "keep\n", "-gone away@1,0\n=keep@2,1\n", 0, 2, ""},
      // One line for one line is a changed line however unlike; several are paired where
      // alike, the rest added or removed.
      {"alpha\n", "omega\n", "~[-alpha-]{+omega+}@1,1\n", 1, 1, "omega"},
      {"top\nthe old news item\nsomething else entirely\n",
       "top\nbrand new first\nthe new news item\n",
       "=top@1,1\n+brand new first@0,2\n~the [-old -]{+new +}news item@2,3\n"
       "-something else entirely@3,0\n",
       4, 4, "brand new first new"},
      // Spaces are kept as they are; only words count.
      {"  indented  text\n", "  indented  words\n", "~  indented  [-text-]{+words+}@1,1\n", 1, 1,
       "words"},
      {"no newline", "no newline\n", "", 0, 0, ""},
      {"", "first\n", "+first@0,1\n", 1, 0, "first"},
      {"last\n", "", "-last@1,0\n", 0, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_text) + " -> " + c.new_text);
    const Difference difference = Compare(c.old_text, c.new_text);
    // An empty expectation stands for identical texts. Show cannot be compared there, since equal
    // texts still give a fold line and not an empty list. The row "no newline" belongs here: a
    // missing newline at the end of the text is no difference.
    if (*c.shown == '\0') {
      EXPECT_TRUE(difference.identical);
    } else {
      EXPECT_EQ(Show(difference), c.shown);
    }
    EXPECT_EQ(difference.words_added, c.added);
    EXPECT_EQ(difference.words_removed, c.removed);
    EXPECT_EQ(difference.first_added_words, c.first_added);
    EXPECT_FALSE(difference.coarse);
    for (const DiffLine& line : difference.lines) {
      if (line.kind == DiffLine::Kind::kChanged) {
        // The spans rebuild the new line exactly; the old one is kept whole.
        const std::string new_line = NewText(line);
        // The line is looked for inside the whole text because a case may have several lines; its
        // place among them is already settled by the line numbers in Show.
        EXPECT_NE(std::string(c.new_text).find(new_line), std::string::npos) << new_line;
        EXPECT_NE(std::string(c.old_text).find(OldText(line)), std::string::npos);
      }
    }
  }
}

TEST(Compare, ChangedLinesStayPairedAroundABlockPutIn) {
  // Every line's price changed, so no line is the same, and three new lines among them.
  std::string old_text;
  std::string new_text;
  for (int i = 1; i <= 30; ++i) {
    old_text += "item " + std::to_string(i) + " costs " + std::to_string(i * 10) + " euro\n";
    // The block goes in ahead of item 11, so ten changed lines come before it and twenty after,
    // which is the shape expected at the end.
    if (i == 11) new_text += "a block\nput in\nhere\n";
    // The price is one higher than in the old text: item 3 costs 30 there and 31 here. The
    // remaining words agree, which is what lets a line find its partner across the three inserted
    // ones.
    new_text += "item " + std::to_string(i) + " costs " + std::to_string(i * 10 + 1) + " euro\n";
  }
  std::string kinds;
  for (const DiffLine& line : Compare(old_text, new_text).lines) {
    // A same, removed or folded line becomes '?', so a single lost pairing breaks the expected
    // string.
    kinds += line.kind == DiffLine::Kind::kChanged ? '~'
             : line.kind == DiffLine::Kind::kAdded ? '+'
                                                   : '?';
  }
  EXPECT_EQ(kinds, std::string(10, '~') + "+++" + std::string(20, '~'));
}

TEST(Compare, FoldsUnchangedStretches) {
  const std::string old_text = Numbered(1, 20);
  std::string new_text = old_text;
  new_text.replace(new_text.find("line 10\n"), 8, "line ten\n");
  const struct {
    int context;
    const char* shown;
  } cases[] = {
      {3,
       ".6@1,1\n=line 7@7,7\n=line 8@8,8\n=line 9@9,9\n~line [-10-]{+ten+}@10,10\n"
       "=line 11@11,11\n=line 12@12,12\n=line 13@13,13\n.7@14,14\n"},
      {0, ".9@1,1\n~line [-10-]{+ten+}@10,10\n.10@11,11\n"},
      {12, nullptr},  // nothing to fold: every line is shown
      {-1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    const Difference difference = Compare(old_text, new_text, c.context);
    if (c.shown != nullptr) {
      EXPECT_EQ(Show(difference), c.shown);
    } else {
      // Nineteen unchanged lines and the changed one, which counts once because its old and new
      // words share a line.
      EXPECT_EQ(difference.lines.size(), 20u);
    }
  }
  // Two changes closer than twice the context share the lines between them.
  std::string two = old_text;
  two.replace(two.find("line 4\n"), 7, "line four\n");
  two.replace(two.find("line 9\n"), 7, "line nine\n");
  EXPECT_EQ(Show(Compare(old_text, two, 2)),
            ".1@1,1\n=line 2@2,2\n=line 3@3,3\n~line [-4-]{+four+}@4,4\n=line 5@5,5\n"
            "=line 6@6,6\n=line 7@7,7\n=line 8@8,8\n~line [-9-]{+nine+}@9,9\n=line 10@10,10\n"
            "=line 11@11,11\n.9@12,12\n");
}

TEST(Compare, IdenticalTextsAreOneFold) {
  const Difference difference = Compare(Numbered(1, 50), Numbered(1, 50));
  EXPECT_TRUE(difference.identical);
  EXPECT_EQ(Show(difference), ".50@1,1\n");
  EXPECT_EQ(difference.words_added + difference.words_removed, 0);
  EXPECT_TRUE(Compare("", "").identical);
  // Empty texts have no line to hide, so there is not even a fold.
  EXPECT_TRUE(Compare("", "").lines.empty());
  // A trailing blank makes the lines differ although their words are the same, unlike the missing
  // last newline in the table of LinesAndWords.
  EXPECT_FALSE(Compare("a\n", "a \n").identical);
}

TEST(Compare, FirstAddedWordsAreBounded) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + " ";
  // The list stops after twelve of the forty words, joined by single blanks and without one at the
  // end.
  EXPECT_EQ(Compare("", many).first_added_words, "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11");
  // A long word is cut on a character's boundary, within the byte bound.
  std::string long_word;
  // Each repeat is one character of two bytes, giving a single word of 200 bytes with no blank to
  // cut at.
  for (int i = 0; i < 100; ++i) long_word += "\xC3\xA9";
  const std::string first = Compare("", long_word).first_added_words;
  EXPECT_LE(first.size(), Difference::kFirstAddedBytes);
  // An even size means no character was split. The cut may then fall one byte short of the bound
  // when the bound is odd, but no further.
  EXPECT_EQ(first.size() % 2, 0u);
  EXPECT_GE(first.size(), Difference::kFirstAddedBytes - 1);
}

TEST(Compare, WorstCasesEndCoarselyButWhole) {
  // Every line different; then the same lines turned round, which no count of shared
  // lines reveals; then one long line against another of the same words reordered. Each is
  // past the bound at this size already.
  std::string old_text;
  std::string new_text;
  for (int i = 0; old_text.size() < 256 * 1024; ++i) {
    old_text += "old line number " + std::to_string(i) + "\n";
    new_text += "new text row " + std::to_string(i) + " x\n";
  }
  std::string reversed;
  // Walks the lines from the last to the first. end is just past a line's newline, so the search
  // starts at end - 2 to skip that newline and find the one before. For "a\nb\n", end 4 finds the
  // newline at 1 and takes "b\n"; end 2 finds none and takes "a\n" from 0. Every line here has
  // text before its newline, so end - 2 cannot wrap below zero.
  for (std::size_t end = old_text.size(); end > 0;) {
    const std::size_t start = old_text.rfind('\n', end - 2);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    reversed += old_text.substr(from, end - from);
    end = from;
  }
  std::string words;
  std::string shuffled;
  for (int i = 0; i < 40'000; ++i) {
    words += "w" + std::to_string(i) + " ";
    // 7919 shares no factor with 40,000, so the products modulo 40,000 visit each number once: the
    // same words in another order. The largest product, about 317 million, still fits an int.
    shuffled += "w" + std::to_string((i * 7919) % 40'000) + " ";
  }
  const struct {
    const char* name;
    const std::string& old_text;
    const std::string& new_text;
  } cases[] = {{"different", old_text, new_text},
               {"reversed", old_text, reversed},
               {"shuffled words", words, shuffled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Difference difference = Compare(c.old_text, c.new_text);
    EXPECT_TRUE(difference.coarse);
    EXPECT_FALSE(difference.identical);
    // Whatever the shortcut, the lines shown still rebuild both texts.
    std::string rebuilt_old;
    std::string rebuilt_new;
    // Compared again with folding off, because a folded line has only a count and could not give
    // its lines back.
    for (const DiffLine& line : Compare(c.old_text, c.new_text, -1).lines) {
      if (line.kind != DiffLine::Kind::kAdded) rebuilt_old += OldText(line) + "\n";
      if (line.kind != DiffLine::Kind::kRemoved) rebuilt_new += NewText(line) + "\n";
    }
    // Each rebuilt line gets a newline, while the two word lists end without one, so one extra
    // newline at the end is accepted.
    EXPECT_TRUE(rebuilt_old == c.old_text || rebuilt_old == c.old_text + "\n");
    EXPECT_TRUE(rebuilt_new == c.new_text || rebuilt_new == c.new_text + "\n");
  }
}

TEST(UnifiedDiff, HunksAsPatchReadsThem) {
  const std::string old_text = Numbered(1, 12);
  std::string new_text = old_text;
  new_text.replace(new_text.find("line 2\n"), 7, "line two\ninserted\n");
  new_text.replace(new_text.find("line 11\n"), 8, "");
  EXPECT_EQ(UnifiedDiff(Compare(old_text, new_text, 1), "old label", "new label"),
            "--- old label\n+++ new label\n"
            "@@ -1,3 +1,4 @@\n line 1\n-line 2\n+line two\n+inserted\n line 3\n"
            "@@ -10,3 +11,2 @@\n line 10\n-line 11\n line 12\n");
  const struct {
    const char* old_text;
    const char* new_text;
    const char* diff;
  } cases[] = {
      {"", "a\nb\n", "--- o\n+++ n\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"a\nb\n", "", "--- o\n+++ n\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"a\nb\nc\nd\n", "a\nb\nc\nd\ne\n", "--- o\n+++ n\n@@ -4,0 +5,1 @@\n+e\n"},
      {"x y\n", "x z\n", "--- o\n+++ n\n@@ -1,1 +1,1 @@\n-x y\n+x z\n"},
      {"same\n", "same\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_text);
    EXPECT_EQ(UnifiedDiff(Compare(c.old_text, c.new_text, 0), "o", "n"), c.diff);
  }
}

TEST(MarkedWords, MarksTheChangesOnly) {
  const Difference difference = Compare("keep\nold words here\ngone\n", "keep\nnew words here\n");
  ASSERT_EQ(difference.lines.size(), 3u);
  // The first pair goes around added words, the second around removed ones. On a changed line the
  // removed words come first, and a removed line is marked as a whole.
  const WordMarks colours{"<g>", "</g>", "<r>", "</r>"};
  EXPECT_EQ(MarkedWords(difference.lines[0], colours), "keep");
  EXPECT_EQ(MarkedWords(difference.lines[1], colours), "<r>old </r><g>new </g>words here");
  EXPECT_EQ(MarkedWords(difference.lines[2], colours), "<r>gone</r>");
}

}  // namespace
}  // namespace pw::compare
