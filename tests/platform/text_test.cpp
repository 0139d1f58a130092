/*
 * Checks text comparison that ignores the case of ASCII letters only, leaving other bytes to match
 * exactly. Prefix test, equality and folding are covered, and the last two must agree with each
 * other.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace pw::platform {
namespace {

TEST(Text, StartsWithNoCase) {
  const struct {
    std::string text;
    std::string prefix;
    bool starts;
  } cases[] = {
      {"Last-Modified: x", "last-modified: ", true},
      {"LAST-MODIFIED: x", "Last-modified: ", true},
      {"HTTP://h/", "http://", true},
      {"http", "http://", false},  // shorter than the prefix
      {"", "", true},
      {"x", "", true},
      {"Location:x", "Location: ", false},
      {"[x", "{x", false},  // '[' and '{' differ by the case bit but are no letters
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t", false},  // "Été" and "ét": only ASCII folds
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.prefix);
    EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.starts);
  }
}

TEST(Text, EqualNoCase) {
  EXPECT_TRUE(EqualNoCase("HTTP://Example.COM/a", "http://example.com/a"));
  EXPECT_FALSE(EqualNoCase("http://example.com/a", "http://example.com/A/"));
  // One is a prefix of the other, so the lengths must count too.
  EXPECT_FALSE(EqualNoCase("http://a", "http://ab"));
  EXPECT_TRUE(EqualNoCase("", ""));
}

TEST(Text, FoldAsciiKeysWhatEqualNoCaseHoldsEqual) {
  EXPECT_EQ(FoldAscii("HTTP://Example.COM/\xc3\x89"), "http://example.com/\xc3\x89");
  // The first two fold to the same key and the others stand alone, so 6 of the 16 ordered pairs
  // are equal: four among the first two, and each other one with itself.
  const char* urls[] = {"http://A/b", "HTTP://a/B", "http://a/b/", "http://\xc3\x89/"};
  for (const char* a : urls) {
    for (const char* b : urls) {
      SCOPED_TRACE(std::string(a) + " / " + b);
      EXPECT_EQ(FoldAscii(a) == FoldAscii(b), EqualNoCase(a, b));
    }
  }
}

}  // namespace
}  // namespace pw::platform
