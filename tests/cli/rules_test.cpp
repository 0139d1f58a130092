// pagewarden-cli filter sets a page's watch rules, preview shows what they take from the
// page now, dump lists them, and a scan follows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli_fixture.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

using test::CliTest;
using test::Outcome;
using ::testing::HasSubstr;

std::string Page(const std::string& body) {
  // The header given here has no Last-modified line, so the scans below have to judge these pages
  // by their content.
  return test::TestHttpServer::Response("HTTP/1.0 200 OK\r\nContent-Type: text/html",
                                        "<html><body>" + body + "</body></html>");
}

class RulesCliTest : public CliTest {
 protected:
  // With no options, filter changes nothing and prints the rules in force, so tests can call this
  // between steps to read them. Pages are numbered from 1. The exit status is dropped; a failed
  // command shows up as unexpected text.
  std::string Rules(int page) { return Cli({"filter", pages_, std::to_string(page)}).out; }
};

TEST_F(RulesCliTest, FilterSetsChangesAndClearsThePageRules) {
  WritePages({{server_.Url("/a"), "A"}, {server_.Url("/b"), "B"}});
  // Taken before any rule is set, so the comparison at the end covers all the filter commands in
  // between.
  const std::string before = PagesBytes();
  EXPECT_EQ(Rules(1), "no rules: the whole page is watched\n");

  Outcome set = Cli({"filter", pages_, "1", "--css", "div.news > p", "--ignore", "^Visitors",
                     "--ignore", "\\d+ online", "--only", "added", "--min-words", "3"});
  EXPECT_EQ(set.code, 0) << set.err;
  // The printed form doubles a backslash: the pattern given as \d+ online comes back as \\d+
  // online. The dump further down holds it with a single one.
  const std::string all =
      "--css div.news > p\n--ignore ^Visitors\n--ignore \\\\d+ online\n--only added\n"
      "--min-words 3\n";
  EXPECT_EQ(set.out, all);
  EXPECT_EQ(Rules(1), all);
  EXPECT_EQ(Rules(2), "no rules: the whole page is watched\n");

  // One part replaced, the others kept.
  set = Cli({"filter", pages_, "1", "--xpath", "//h1"});
  EXPECT_EQ(set.code, 0) << set.err;
  // The selector has one place, whichever language it is in: --xpath takes the place of the
  // earlier --css, while the ignore patterns, the direction and the word count stay.
  EXPECT_EQ(Rules(1),
            "--xpath //h1\n--ignore ^Visitors\n--ignore \\\\d+ online\n--only added\n"
            "--min-words 3\n");

  const QJsonArray dump = Dump();
  ASSERT_EQ(dump.size(), 2);
  const QJsonObject rules = dump[0].toObject()["rules"].toObject();
  EXPECT_EQ(rules["xpath"].toString(), "//h1");
  EXPECT_EQ(rules["ignore"].toArray(), (QJsonArray{"^Visitors", "\\d+ online"}));
  EXPECT_EQ(rules["only"].toString(), "added");
  EXPECT_EQ(rules["min_words"].toInt(), 3);
  // A page without rules has no rules key at all, rather than an empty object, so a reader of the
  // dump must test for the key.
  EXPECT_FALSE(dump[1].toObject().contains("rules"));

  set = Cli({"filter", pages_, "1", "--clear", "--css", "#main"});
  EXPECT_EQ(set.code, 0) << set.err;
  // Clearing comes before the other options of the same command are applied: the old patterns are
  // gone and #main stays. The last two lines are defaults, printed as soon as a page has any rule.
  EXPECT_EQ(Rules(1), "--css #main\n--only either\n--min-words 1\n");
  set = Cli({"filter", pages_, "1", "--clear"});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(Rules(1), "no rules: the whole page is watched\n");
  EXPECT_FALSE(Dump()[0].toObject().contains("rules"));
  EXPECT_EQ(PagesBytes(), before);  // the rules live beside the list, never in it
}

TEST_F(RulesCliTest, InvalidRulesAreNamedAndNothingIsStored) {
  WritePages({{server_.Url("/a"), "A"}});
  // A valid rule is in place first, so a refused command that stored its options, or wiped the old
  // ones, would show up in the comparison with kept.
  ASSERT_EQ(Cli({"filter", pages_, "1", "--css", "#main"}).code, 0);
  const std::string kept = Rules(1);
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // Messages are looked for as parts of the error text, so an entry may stop early, as the one for
  // '//div[' does before the reason. The --ignore entry puts a good pattern ahead of the bad one:
  // the good one must not be stored either.
  const Case cases[] = {
      {{"--css", "a:hover"}, "--css 'a:hover': unsupported selector ':hover'"},
      {{"--xpath", "//div["}, "--xpath '//div[': "},
      {{"--ignore", "ok", "--ignore", "(unclosed"}, "--ignore '(unclosed': missing )"},
      {{"--min-words", "0"}, "--min-words: the number of words must be from 1 to"},
      {{"--min-words", "many"}, "--min-words takes a number of words"},
      {{"--only", "both"}, "--only takes added, removed or either"},
      {{"--css", "p", "--xpath", "//p"}, "--css and --xpath cannot be given together"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"filter", pages_, "1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.back());
    const Outcome run = Cli(arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.err, HasSubstr("pagewarden-cli: " + c.message));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Rules(1), kept);
  }
  const Outcome no_page = Cli({"filter", pages_, "2", "--css", "p"});
  // The options are valid here and only the page is missing, which gives status 1 instead of the 2
  // for options that cannot be used.
  EXPECT_EQ(no_page.code, 1);
  EXPECT_THAT(no_page.err, HasSubstr("no page 2"));
}

TEST_F(RulesCliTest, AScanJudgesThePageByItsWatchedPart) {
  server_.SetResponse("/p", Page("<p>ad 1</p><div id=news>Fair on Sunday</div>"));
  WritePages({{server_.Url("/p"), "News"}});
  // The rule is set before the first scan, so the signature that the steps are compared with is
  // taken of the news part from the start.
  ASSERT_EQ(Cli({"filter", pages_, "1", "--css", "#news"}).code, 0);
  ASSERT_EQ(Cli({"scan", "--all", pages_}).code, 0);
  ASSERT_EQ(Cli({"seen", pages_}).code, 0);

  struct Step {
    const char* name;
    std::string body;
    std::string state;
  };
  // The order matters, as each step is judged against what the one before left. First only the ad
  // differs, then only the news, and last the watched element is gone, which is reported as
  // unavailable and not as a change.
  const Step steps[] = {
      {"the rest changed", "<p>ad 2</p><div id=news>Fair on Sunday</div>", ""},
      {"the part changed", "<p>ad 2</p><div id=news>Fair on Monday</div>", "Changed!"},
      {"the part went", "<p>ad 3</p>", "Unavailable"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    server_.SetResponse("/p", Page(step.body));
    const Outcome scan = Cli({"scan", "--all", pages_});
    EXPECT_EQ(scan.out, "1\t" + step.state + "\tNews\t" + server_.Url("/p") + "\n");
    if (step.state == "Unavailable") {
      EXPECT_THAT(scan.err, HasSubstr(": the watched part is not on the page"));
    }
    // Marks the page as seen, so that a Changed! in the next step comes from that step's own scan.
    ASSERT_EQ(Cli({"seen", pages_}).code, 0);
  }
}

// Each command a program of its own: what the signature was taken of lasts in the list.
TEST_F(RulesCliTest, SettingChangingOrClearingRulesIsNoChange) {
  WritePages({{server_.Url("/p"), "News"}});
  struct Step {
    const char* name;
    std::vector<std::string> filter;  // options of a filter command before the scan
    std::string body;
    std::string state;
  };
  // A scan right after a change of rules reports no change even where the text differs: with the
  // rules cleared, ad 3 becomes ad 4 and the state is empty. The next step goes from ad 4 to ad 5
  // under the same rules and is Changed!. Reordering the steps would break these pairs.
  const Step steps[] = {
      {"first scan", {}, "<p>ad 1</p><div id=news>Fair on Sunday</div>", "Changed!"},
      {"rules set", {"--css", "#news"}, "<p>ad 2</p><div id=news>Fair on Sunday</div>", ""},
      {"the part changed", {}, "<p>ad 2</p><div id=news>Fair on Monday</div>", "Changed!"},
      {"the rest changed", {}, "<p>ad 3</p><div id=news>Fair on Monday</div>", ""},
      {"rules changed", {"--css", "div"}, "<p>ad 3</p><div id=news>Fair on Monday</div>", ""},
      {"rules cleared", {"--clear"}, "<p>ad 4</p><div id=news>Fair on Monday</div>", ""},
      {"the rest changed, no rules",
       {},
       "<p>ad 5</p><div id=news>Fair on Monday</div>",
       "Changed!"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // A step without options runs no filter command and keeps the rules of the step before.
    if (!step.filter.empty()) {
      std::vector<std::string> arguments = {"filter", pages_, "1"};
      arguments.insert(arguments.end(), step.filter.begin(), step.filter.end());
      ASSERT_EQ(Cli(arguments).code, 0);
    }
    server_.SetResponse("/p", Page(step.body));
    const Outcome scan = Cli({"scan", "--all", "--report", pages_});
    EXPECT_EQ(scan.code, 0) << scan.err;
    // The report tells what changed, and nothing for a page that did not.
    EXPECT_THAT(scan.out,
                ::testing::StartsWith("1\t" + step.state + "\tNews\t" + server_.Url("/p") + "\n"));
    // @@ opens a block of differences, so it must be in the output exactly when the state is not
    // empty. The first scan has one too, since its text is compared with nothing.
    EXPECT_EQ(scan.out.find("@@") != std::string::npos, !step.state.empty()) << scan.out;
    ASSERT_EQ(Cli({"seen", pages_}).code, 0);
  }
}

TEST_F(RulesCliTest, PreviewPrintsTheWatchedPartNow) {
  server_.SetResponse("/p", Page("<p>ad</p><div class=item>One</div>"
                                 "<div class=item>Two<br>Visitors: 12</div>"));
  WritePages({{server_.Url("/p"), "Items"}});
  ASSERT_EQ(Cli({"filter", pages_, "1", "--css", ".item", "--ignore", "^Visitors"}).code, 0);
  const std::string before = PagesBytes();
  const Outcome preview = Cli({"preview", pages_, "1"});
  EXPECT_EQ(preview.code, 0) << preview.err;
  // The two matched elements give three lines, One, Two and Visitors: 12, the last split off by
  // the br. The pattern drops the third, and the error text names it by its number before
  // dropping. The text itself goes to standard output alone, the remarks to standard error.
  EXPECT_EQ(preview.out, "One\nTwo\n");
  EXPECT_EQ(preview.err,
            "pagewarden-cli: 2 elements matched\npagewarden-cli: 1 line ignored:\n"
            "  line 3: Visitors: 12\n");

  ASSERT_EQ(Cli({"filter", pages_, "1", "--clear", "--css", "#news"}).code, 0);
  const Outcome missing = Cli({"preview", pages_, "1"});
  // A selector that matches nothing is a failure with its own message, so it cannot be mistaken
  // for a watched part that is empty.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "pagewarden-cli: " + server_.Url("/p") + ": the watched part is not on the page\n");
  EXPECT_EQ(PagesBytes(), before);  // a preview stores nothing
}

}  // namespace
}  // namespace pw
