/*
 * Checks the rules that say which part of a page is watched, which lines are ignored and how many
 * changed words count. A WatchRules value is written to and read from text, validated field by
 * field, then applied to a page by SelectText, either directly or as PreparedRules shared between
 * threads. The signature tests tie a text's checksum to the rules it was taken under. Most tests
 * are tables whose rows build their rules with the helper Rules and compare whole results, error
 * messages included.
 */
#include "compare/watch_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "scan/crc32.h"

namespace pw::compare {
namespace {

using Selector = WatchRules::Selector;
using Change = WatchRules::Change;

// The defaults equal those of a WatchRules without rules, so a case names only what it is about:
// Rules(Selector::kNone, "") would count as empty.
WatchRules Rules(Selector kind, std::string selector, std::vector<std::string> patterns = {},
                 Change when = Change::kAddedOrRemoved, int min_words = 1) {
  WatchRules rules;
  rules.selector_kind = kind;
  rules.selector = std::move(selector);
  rules.ignore_patterns = std::move(patterns);
  rules.changed_when = when;
  rules.min_words = min_words;
  return rules;
}

TEST(RulesText, StoredFormIsStable) {
  // What the database and the clipboard hold; a change here loses every user's rules.
  const WatchRules rules =
      Rules(Selector::kCss, "div.price,\n#total", {"^Updated", "", "a\\d+"}, Change::kAdded, 3);
  // A newline in a value is stored as a backslash and an n, and a backslash is doubled, so each
  // value stays on one line. The empty pattern keeps its own "ignore=" line and the patterns after
  // it keep their positions, which the error messages count by.
  EXPECT_EQ(SerializeRules(rules),
            "pagewarden-rules 1\n"
            "selector=css:div.price,\\n#total\n"
            "ignore=^Updated\n"
            "ignore=\n"
            "ignore=a\\\\d+\n"
            "changed-when=added\n"
            "min-words=3\n");
  // Rules that ask for nothing are stored as no text at all, without even the header line.
  EXPECT_EQ(SerializeRules(WatchRules()), "");
  EXPECT_EQ(SerializeRules(Rules(Selector::kXPath, "  ")), "");  // a blank selector is none
}

TEST(RulesText, EveryPartComesBack) {
  // Values that could be mistaken for the format itself: line breaks in a selector, a pattern of
  // two backslashes and an n, a pattern ending in a backslash, and "=" inside a value. Unescaping
  // in the wrong order would turn the second into a line break.
  const WatchRules cases[] = {
      WatchRules(),
      Rules(Selector::kXPath, "//div[@id='a\\b']\r\n//p"),
      Rules(Selector::kNone, "", {"\\\\n", "x\\", "", "\xC3\xA9t\xC3\xA9 = \\d+"}),
      Rules(Selector::kNone, "", {}, Change::kRemoved),
      Rules(Selector::kCss, "a=b", {}, Change::kAddedOrRemoved, 1000000),
  };
  for (const WatchRules& rules : cases) {
    SCOPED_TRACE(SerializeRules(rules));
    EXPECT_EQ(ParseRules(SerializeRules(rules)), rules);
  }
}

// Lines are judged one at a time. One with an unknown key or a value out of form is passed over
// and its field keeps the default, while the lines around it still count. Numbers must be digits
// alone, so "3x" and " 3" are refused. A carriage return at a line's end is dropped, and a
// backslash that starts no known escape stays as it is.
TEST(RulesText, DamagedTextsKeepWhatIsReadable) {
  const struct {
    // A std::string so that the last case can hold a zero byte inside a pattern; its length is
    // given as 10 for the same reason.
    std::string text;
    WatchRules expected;
  } cases[] = {
      {"", WatchRules()},
      {"garbage\n\n\x01\xff", WatchRules()},
      {"min-words=4", Rules(Selector::kNone, "", {}, Change::kAddedOrRemoved, 4)},  // no header
      {"pagewarden-rules 9\ncolour=red\nmin-words=2\n",
       Rules(Selector::kNone, "", {}, Change::kAddedOrRemoved, 2)},
      {"min-words=0\nchanged-when=sometimes\nselector=regex:a", WatchRules()},
      {"min-words=-3\nmin-words=3x\nmin-words= 3\nmin-words=99999999999999", WatchRules()},
      {"selector=css:\nselector=xpath:   ", WatchRules()},
      {"selector=css:p\r\nignore=a\r\nchanged-when=removed\r\n",
       Rules(Selector::kCss, "p", {"a"}, Change::kRemoved)},
      {"ignore=trailing\\\nignore=\\q", Rules(Selector::kNone, "", {"trailing\\", "\\q"})},
      {"selector=css:b\nselector=xpath://i", Rules(Selector::kXPath, "//i")},  // the last wins
      {std::string("ignore=a\0b\n", 10), Rules(Selector::kNone, "", {std::string("a\0b", 3)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRules(c.text), c.expected);
  }
}

TEST(RulesText, NoRuleIsNoRules) {
  // The first two have nothing to apply, blank selector and empty patterns included. Each of the
  // others departs from the defaults in one field, which is enough to count as a rule.
  EXPECT_TRUE(WatchRules().IsEmpty());
  EXPECT_TRUE(Rules(Selector::kCss, " \n", {"", ""}).IsEmpty());
  EXPECT_FALSE(Rules(Selector::kNone, "", {"x"}).IsEmpty());
  EXPECT_FALSE(Rules(Selector::kNone, "", {}, Change::kAdded).IsEmpty());
  EXPECT_FALSE(Rules(Selector::kNone, "", {}, Change::kAddedOrRemoved, 2).IsEmpty());
  EXPECT_FALSE(Rules(Selector::kXPath, "//p").IsEmpty());
}

TEST(RulesValidate, EachFieldSaysWhatIsWrong) {
  // An alternation of 800 words, "^(word0|word1|...|word799)$", about 6,300 bytes long. It is
  // expected to be accepted, so a long pattern is not an error by its length.
  std::string long_pattern = "^(";
  for (int i = 0; i < 800; ++i)
    long_pattern += (i ? "|" : "") + std::string("word") + std::to_string(i);
  long_pattern += ")$";
  ASSERT_GT(long_pattern.size(), 5000u);
  const struct {
    WatchRules rules;
    RulesErrors errors;
  } cases[] = {
      {WatchRules(), {}},
      {Rules(Selector::kCss, "div > p.a, li:nth-child(2n+1)"), {}},
      {Rules(Selector::kCss, "li a:hover"), {"unsupported selector ':hover' at 5", "", ""}},
      {Rules(Selector::kXPath, "//div[@id='x']/p | //h1"), {}},
      {Rules(Selector::kXPath, "//p/@class"), {}},
      {Rules(Selector::kXPath, "//p["), {"invalid expression at 5", "", ""}},
      {Rules(Selector::kXPath, "//p[@a='x]"), {"unfinished string at 11", "", ""}},
      {Rules(Selector::kXPath, "frob(//p)"), {"unknown function at 10", "", ""}},
      {Rules(Selector::kXPath, "//p[contain(., 'x')]"),
       {"unknown function 'contain' at 5", "", ""}},  // in a predicate that no node reaches
      {Rules(Selector::kXPath, "//p[position() mod (2) = 0 and(@a) or ('frob(')][text()]"), {}},
      {Rules(Selector::kXPath, "//*[local-name() = 'div'][last()]/comment() | //a/@*"), {}},
      {Rules(Selector::kXPath, "/descendant::p[ancestor :: div][child::b]"), {}},
      {Rules(Selector::kXPath, "//p[ancestor::div[frob()]]"),
       {"unknown function 'frob' at 19", "", ""}},
      {Rules(Selector::kXPath, "count(//p)"), {"the expression does not select elements", "", ""}},
      {Rules(Selector::kXPath, "string(//title)"),
       {"the expression does not select elements", "", ""}},
      {Rules(Selector::kXPath, "$page"), {"undefined variable at 6", "", ""}},
      {Rules(Selector::kXPath, std::string(3000, '(') + "1" + std::string(3000, ')')),
       {"the expression is nested too deeply", "", ""}},
      {Rules(Selector::kNone, "", {"^Updated \\d+", "", long_pattern, "(?i)visitors"}), {}},
      {Rules(Selector::kNone, "", {"ok", "(a)\\1"}),
       {"", "line 2: invalid escape sequence: \\1", ""}},
      {Rules(Selector::kNone, "", {"(", "", "[z-a]"}),
       {"", "line 1: missing ): (\nline 3: invalid character class range: z-a", ""}},
      {Rules(Selector::kNone, "", {"\xff"}), {"", "line 1: invalid UTF-8", ""}},
      {Rules(Selector::kNone, "", {}, Change::kAdded, 0),
       {"", "", "the number of words must be from 1 to 1000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SerializeRules(c.rules));
    const RulesErrors errors = Validate(c.rules);
    EXPECT_EQ(errors.selector, c.errors.selector);
    EXPECT_EQ(errors.ignore_patterns, c.errors.ignore_patterns);
    EXPECT_EQ(errors.min_words, c.errors.min_words);
    // The expected errors answer Ok() themselves, so a row need not say whether it should pass.
    EXPECT_EQ(errors.Ok(), c.errors.Ok());
  }
}

TEST(RulesChange, WhatCountsAsChanged) {
  const struct {
    Change when;
    // One side alone must reach this number; the two are not summed. With 3, two added and two
    // removed words are no change, while one added and three removed are. With kAdded or kRemoved
    // the other side is ignored however large it is.
    int min_words;
    int added;
    int removed;
    bool changed;
  } cases[] = {
      {Change::kAddedOrRemoved, 1, 0, 0, false}, {Change::kAddedOrRemoved, 1, 1, 0, true},
      {Change::kAddedOrRemoved, 1, 0, 1, true},  {Change::kAddedOrRemoved, 3, 2, 2, false},
      {Change::kAddedOrRemoved, 3, 1, 3, true},  {Change::kAdded, 1, 0, 5, false},
      {Change::kAdded, 2, 2, 0, true},           {Change::kAdded, 3, 2, 9, false},
      {Change::kRemoved, 1, 5, 0, false},        {Change::kRemoved, 4, 0, 4, true},
      {Change::kAddedOrRemoved, 0, 0, 0, false},  // a damaged count still needs a word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.when) << " " << c.min_words << " "
                                    << c.added << " " << c.removed);
    EXPECT_EQ(
        CountsAsChanged(Rules(Selector::kNone, "", {}, c.when, c.min_words), c.added, c.removed),
        c.changed);
  }
}

TEST(RulesSignature, SameSumAsTheCheckAndNumbersLeftOut) {
  const std::string texts[] = {"", "Price: 12 EUR\n", "Visitors 123456 today\nsince 2026\n",
                               "a1b22c333d4444\n", std::string(70000, '7') + "x"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The expected sum is built by feeding the same text to UpdateWithoutLongNumbers, so the
    // signature must agree with that function for the empty text and for 70,000 digits in a row
    // alike.
    Crc32 crc;
    UpdateWithoutLongNumbers(crc, text);
    char expected[32];
    // Eight digits with leading zeros, so the sum has a fixed width. The text takes 16 characters
    // and its terminator, which fits the 32 bytes.
    std::snprintf(expected, sizeof expected, "CRC = 0x%08lx",
                  static_cast<unsigned long>(crc.Value()));
    EXPECT_EQ(TextSignature(text), expected);
  }
  // A long number leaves no trace, not even of its length: 1234 and 98765 give the same sum.
  // Numbers of two digits stay in, so a price going from 12 to 13 is noticed, and so is a line
  // break that moves.
  EXPECT_EQ(TextSignature("seen by 1234 people\n"), TextSignature("seen by 98765 people\n"));
  EXPECT_NE(TextSignature("price 12\n"), TextSignature("price 13\n"));
  EXPECT_NE(TextSignature("ab\ncd\n"), TextSignature("a\nbcd\n"));
}

// A signature says what it was taken of, so that a check tells a change of the page from
// rules that were set, changed or cleared.
TEST(RulesSignature, ASignatureFitsOnlyTheRulesItWasTakenUnder) {
  const WatchRules none;
  const WatchRules news = Rules(Selector::kCss, "#news");
  const std::string text = "Fair on Sunday\n";
  // Without rules the signature is the plain checksum of the text. With rules a second number is
  // appended and the first part stays the same.
  EXPECT_EQ(WatchedSignature(text, none), TextSignature(text));
  EXPECT_THAT(WatchedSignature(text, news),
              ::testing::MatchesRegex("CRC = 0x[0-9a-f]{8}, rules 0x[0-9a-f]{8}"));
  EXPECT_TRUE(WatchedSignature(text, news).starts_with(TextSignature(text)));
  struct Case {
    const char* name;
    std::string signature;
    WatchRules rules;
    // An empty signature fits whatever the rules are, as nothing was taken yet. One without a
    // rules part fits only when there are no rules. Otherwise the kind and text of the selector
    // and the patterns that are not empty must agree; the minimum of words and the direction of
    // change play no part, since they do not alter the text taken.
    bool fits;
  };
  const std::string under_news = WatchedSignature(text, news);
  const Case cases[] = {
      {"never checked, rules", "", news, true},
      {"never checked, none", "", none, true},
      {"whole page, none", TextSignature(text), none, true},
      {"Last-modified, none", "Tue, 14 Nov 1995 10:00:00 GMT", none, true},
      {"whole page, rules set", TextSignature(text), news, false},
      {"Last-modified, rules set", "Tue, 14 Nov 1995 10:00:00 GMT", news, false},
      {"same rules", under_news, news, true},
      {"only what counts differs", under_news,
       Rules(Selector::kCss, "#news", {}, Change::kAdded, 5), true},
      {"an empty pattern line", under_news, Rules(Selector::kCss, "#news", {"", ""}), true},
      {"selector changed", under_news, Rules(Selector::kCss, "#news p"), false},
      {"same text as XPath", under_news, Rules(Selector::kXPath, "#news"), false},
      {"pattern added", under_news, Rules(Selector::kCss, "#news", {"^Visitors"}), false},
      {"rules cleared", under_news, none, false},
      {"no selector, a pattern", WatchedSignature(text, Rules(Selector::kNone, "", {"^a"})),
       Rules(Selector::kNone, "", {"^b"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignatureFits(c.signature, c.rules), c.fits);
  }
}

// One item lies inside another, so a selector can match both a node and its descendant. The script
// holds a number that must not turn up in the text. Without a selector the page gives nine lines,
// from "Shop" to "Visitors today: 4711".
constexpr char kShop[] = R"(<!DOCTYPE html>
<html><head><title>Shop</title><script>var seen = 12345;</script></head><body>
<h1>Offers</h1>
<p class="note">Updated 2026-12-19 10:00</p>
<div id="list">
  <div class="item"><b>Lamp</b> <span class="price">12 EUR</span></div>
  <div class="item"><b>Desk</b> <span class="price">130 EUR</span>
    <div class="item">Spare leg <span class="price">9 EUR</span></div></div>
  <ul><li>first</li><li>second <a href="/more">more</a></li></ul>
</div>
<p>Visitors today: 4711</p>
</body></html>)";

TEST(RulesSelect, TheWatchedPartAloneInDocumentOrder) {
  const struct {
    WatchRules rules;
    const char* text;
    // Counts the nodes that matched, nested ones included: "//li | //li/a" matches three although
    // its text is two lines. It is 0 when there is no selector.
    int matched;
    // Each ignored line with its number in the text taken, counted from 1 before anything is left
    // out. Under "#list" the lines ending in EUR are 1 to 3 and "first" is 4. The empty pattern
    // matches nothing here; as an ordinary expression it would match every line.
    std::vector<IgnoredLine> ignored;
  } cases[] = {
      {Rules(Selector::kCss, ".price"), "12 EUR\n130 EUR\n9 EUR\n", 3, {}},
      // Nested matches: the inner item is in the outer one's text, and only there.
      {Rules(Selector::kCss, "div.item"), "Lamp 12 EUR\nDesk 130 EUR\nSpare leg 9 EUR\n", 3, {}},
      {Rules(Selector::kCss, "#list"),
       "Lamp 12 EUR\nDesk 130 EUR\nSpare leg 9 EUR\nfirst\nsecond more\n",
       1,
       {}},
      {Rules(Selector::kCss, "li, h1"), "Offers\nfirst\nsecond more\n", 3, {}},
      {Rules(Selector::kXPath, "//p[@class='note'] | //h1"),
       "Offers\nUpdated 2026-12-19 10:00\n",
       2,
       {}},
      {Rules(Selector::kXPath, "//li/a/@href"), "/more\n", 1, {}},
      {Rules(Selector::kXPath, "//b/text()"), "Lamp\nDesk\n", 2, {}},
      {Rules(Selector::kXPath, "//li | //li/a"), "first\nsecond more\n", 3, {}},
      {Rules(Selector::kCss, "#list", {"EUR$", "", "^first"}),
       "second more\n",
       1,
       {{1, "Lamp 12 EUR"}, {2, "Desk 130 EUR"}, {3, "Spare leg 9 EUR"}, {4, "first"}}},
      // Without a selector: the whole page's text, scripts left out, less the ignored lines.
      {Rules(Selector::kNone, "", {"^Updated", "(?i)VISITORS"}),
       "Shop\nOffers\nLamp 12 EUR\nDesk 130 EUR\nSpare leg 9 EUR\nfirst\nsecond more\n",
       0,
       {{3, "Updated 2026-12-19 10:00"}, {9, "Visitors today: 4711"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SerializeRules(c.rules));
    const SelectedText selected = SelectText(kShop, "text/html", c.rules);
    EXPECT_TRUE(selected.ok) << selected.reason;
    EXPECT_EQ(selected.text, c.text);
    EXPECT_EQ(selected.matched, c.matched);
    EXPECT_EQ(selected.ignored, c.ignored);
    EXPECT_EQ(selected.reason, "");
  }
}

TEST(RulesSelect, WhyNoTextWasTaken) {
  const struct {
    std::string body;
    WatchRules rules;
    // The reason is the same kind of message that Validate gives. For "//p[frob()]" the position
    // 12 is just past its eleven characters.
    const char* reason;
  } cases[] = {
      {kShop, Rules(Selector::kCss, "table.prices"), "the watched part is not on the page"},
      {kShop, Rules(Selector::kXPath, "//table"), "the watched part is not on the page"},
      {"", Rules(Selector::kCss, "p"), "the watched part is not on the page"},
      {kShop, Rules(Selector::kXPath, "count(//p)"), "the expression does not select elements"},
      {kShop, Rules(Selector::kXPath, "//p[frob()]"), "unknown function at 12"},
      {kShop, Rules(Selector::kCss, "p:hover"), "unsupported selector ':hover' at 2"},
      {kShop, Rules(Selector::kCss, "p", {"ok", "(a)\\1"}), "line 2: invalid escape sequence: \\1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SerializeRules(c.rules));
    const SelectedText selected = SelectText(c.body, "text/html", c.rules);
    EXPECT_FALSE(selected.ok);
    EXPECT_EQ(selected.reason, c.reason);
    // A failed selection gives neither text nor a count beside its reason. An empty text alone
    // does not tell the cause, so ok has to be looked at first.
    EXPECT_EQ(selected.text, "");
    EXPECT_EQ(selected.matched, 0);
  }
}

TEST(RulesSelect, HostilePagesAndRulesEndWithAnAnswer) {
  // A list of 5,000 rows followed by 100,000 divs that are left open, so one page serves both the
  // wide and the deep cases.
  std::string big = "<html><body><ul>";
  for (int i = 0; i < 5000; ++i) big += "<li class=x>row " + std::to_string(i) + "</li>";
  big += "</ul>";
  for (int i = 0; i < 100000; ++i) big += "<div>";
  big += "deep";
  std::string words;
  // Lists the even rows "row 0" to "row 1598". The "^(" and ")$" added below matter: unanchored,
  // "row 2" would also drop "row 21".
  for (int i = 0; i < 800; ++i)
    words += (i ? "|" : "") + std::string("row ") + std::to_string(i * 2);
  ASSERT_GT(words.size(), 5000u);

  const SelectedText rows =
      SelectText(big, "text/html", Rules(Selector::kCss, "li.x", {"^(" + words + ")$"}));
  ASSERT_TRUE(rows.ok) << rows.reason;
  EXPECT_EQ(rows.matched, 5000);
  // All 800 listed rows exist among the 5,000, so each is ignored once and the remaining text
  // starts with rows 1 and 3.
  EXPECT_EQ(rows.ignored.size(), 800u);
  EXPECT_EQ(rows.text.substr(0, 12), "row 1\nrow 3\n");

  const SelectedText odd = SelectText(big, "text/html", Rules(Selector::kCss, "li:nth-child(odd)"));
  ASSERT_TRUE(odd.ok) << odd.reason;
  EXPECT_EQ(odd.matched, 2500);

  // Every nested div matches, as deep as the parser keeps them; their text is there once, as
  // the outermost one alone gives it.
  const SelectedText deep = SelectText(big, "text/html", Rules(Selector::kCss, "div"));
  ASSERT_TRUE(deep.ok) << deep.reason;
  // A loose bound, as the parser decides how many of the divs it keeps.
  EXPECT_GT(deep.matched, 200);
  const SelectedText outer = SelectText(big, "text/html", Rules(Selector::kCss, "body > div"));
  ASSERT_TRUE(outer.ok) << outer.reason;
  EXPECT_EQ(outer.matched, 1);
  EXPECT_EQ(deep.text, outer.text);

  // An ordinary page's depth lets four deep steps through; the nested divs do not.
  EXPECT_TRUE(SelectText(kShop, "text/html", Rules(Selector::kCss, "body div div span")).ok);
  // Four times the rows of the list above. The selector that passes there runs past the step limit
  // here, and the answer is a failure with a reason and not a shortened list.
  std::string wide = "<ul>";
  for (int i = 0; i < 20000; ++i) wide += "<li>" + std::to_string(i) + "</li>";
  const SelectedText counted =
      SelectText(wide, "text/html", Rules(Selector::kCss, "li:nth-child(odd)"));
  EXPECT_FALSE(counted.ok);
  EXPECT_EQ(counted.reason, "the expression takes too long on this page");

  const SelectedText endless =
      SelectText(big, "text/html", Rules(Selector::kXPath, "//*//*//*//*"));
  EXPECT_FALSE(endless.ok);
  EXPECT_EQ(endless.reason, "the expression takes too long on this page");
}

// Prepared rules are compiled once and applied by several threads at once, each thread
// keeping its compiled expressions between pages: every page gives what the rules give it
// alone, and each evaluation has the whole step limit, however many came before.
TEST(RulesSelect, PreparedRulesGiveWhatTheRulesGiveOnAnyThread) {
  // Rules that cannot work are here on purpose: an unknown function, an expression that gives a
  // number and a broken pattern. Preparing them must not fail by itself; the reason has to come
  // out at each use, the same as from the plain rules.
  const std::vector<WatchRules> rules = {
      Rules(Selector::kCss, ".price"),
      Rules(Selector::kCss, "div.item"),
      Rules(Selector::kXPath, "//li/a/@href"),
      Rules(Selector::kCss, "#list", {"EUR$", "", "^first"}),
      Rules(Selector::kNone, "", {"^Updated"}),
      Rules(Selector::kXPath, "//p[frob()]"),
      Rules(Selector::kXPath, "count(//p)"),
      Rules(Selector::kCss, "p", {"(a)\\1"}),
      Rules(Selector::kCss, "li:nth-child(odd)"),
  };
  std::string rows = "<ul>";
  for (int i = 0; i < 6000; ++i) rows += "<li>" + std::to_string(i) + "</li>";
  const std::vector<std::string> pages = {kShop, "<p class=price>1 EUR</p>", "", rows,
                                          "<div class=item>Chair <b class=price>4 EUR</b></div>"};
  // Compares field by field, reason included, so failures have to agree as closely as successes.
  const auto same = [](const SelectedText& a, const SelectedText& b) {
    return a.ok == b.ok && a.text == b.text && a.matched == b.matched && a.ignored == b.ignored &&
           a.reason == b.reason;
  };
  for (const WatchRules& rule : rules) {
    SCOPED_TRACE(SerializeRules(rule));
    const PreparedRules prepared(rule);
    EXPECT_EQ(prepared.Rules(), rule);
    std::vector<SelectedText> expected;
    // The reference results come from the plain rules on this thread, before the others start.
    // From then on the threads only read them.
    for (const std::string& page : pages) expected.push_back(SelectText(page, "text/html", rule));
    // One counter for each thread, written by that thread alone, so no lock is needed. The result
    // is checked after the join.
    std::vector<int> differing(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run. The
      // rest is captured by reference, which holds because the threads are joined before those
      // variables go out of scope.
      threads.emplace_back([&, t] {
        // The first round meets each page with a fresh start on that thread; the later rounds use
        // what the thread kept, and a leftover from another page would show as a difference.
        for (int round = 0; round < 3; ++round) {
          for (std::size_t i = 0; i < pages.size(); ++i) {
            if (!same(SelectText(pages[i], "text/html", prepared), expected[i])) ++differing[t];
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_THAT(differing, ::testing::Each(0));
  }
  // The long list's odd rows take most of the step limit, every time.
  const PreparedRules odd(Rules(Selector::kCss, "li:nth-child(odd)"));
  // If the steps of one evaluation were charged to the next, a later round would run out and ok
  // would turn false.
  for (int i = 0; i < 4; ++i) {
    const SelectedText selected = SelectText(rows, "text/html", odd);
    EXPECT_TRUE(selected.ok) << selected.reason;
    EXPECT_EQ(selected.matched, 3000);
  }
}

TEST(RulesSelect, TextThatIsNotHtml) {
  // Text that is not HTML keeps its own line ends: the lines left over still end in "\r\n". The
  // pattern's "$" matches before the carriage return, and the ignored line is reported without it.
  const SelectedText plain = SelectText("line 1\r\nUpdated 12:00\r\nline 3\r\n", "text/plain",
                                        Rules(Selector::kNone, "", {"^Updated \\d+:\\d+$"}));
  ASSERT_TRUE(plain.ok) << plain.reason;
  EXPECT_EQ(plain.text, "line 1\r\nline 3\r\n");
  EXPECT_EQ(plain.ignored, (std::vector<IgnoredLine>{{2, "Updated 12:00"}}));

  // A feed is text too, and its parts can be watched.
  const SelectedText feed = SelectText(
      "<?xml version='1.0'?><rss><channel><item><title>News 1</title></item>"
      "<item><title>News 2</title></item></channel></rss>",
      "application/rss+xml", Rules(Selector::kXPath, "//item/title"));
  ASSERT_TRUE(feed.ok) << feed.reason;
  EXPECT_EQ(feed.text, "News 1\nNews 2\n");

  // The length is given because the data ends in two zero bytes that a plain literal would lose. A
  // binary page is refused before its patterns matter, and the reason differs from that of a
  // missing part.
  const SelectedText image = SelectText(std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png",
                                        Rules(Selector::kNone, "", {"x"}));
  EXPECT_FALSE(image.ok);
  EXPECT_EQ(image.reason, "the page has no text");
}

}  // namespace
}  // namespace pw::compare
