/*
 * Runs the command-line program against a local test server and checks how it keeps versions of a
 * page and shows them through the history and changes commands. A test either lets scans fill the
 * version store or adds versions directly through Store(), then compares a later command's exit
 * status, output and error text. The steps share what is on disk, the page list at pages_ and the
 * database at HistoryPath(), and the program has to find the database itself, as no command here
 * is given its path. The server's answer must be set before the scan that is meant to see it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QSettings>
#include <QString>

#include "cli_fixture.h"
#include "document/history_settings.h"
#include "history/version_store.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

using test::CliTest;
using test::Outcome;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

class CliHistoryTest : public CliTest {
 protected:
  std::string HistoryPath() { return dir_.File("data/pagewarden/history.sqlite"); }
  std::unique_ptr<history::VersionStore> Store() {
    // Some tests call this before they run any command, so Open has to succeed without an earlier
    // scan. A failure is recorded here with its reason but does not stop the test, and the null
    // pointer goes on to the caller; that is why callers that keep the store assert on it first.
    history::OpenResult opened = history::VersionStore::Open(HistoryPath());
    EXPECT_NE(opened.store, nullptr) << opened.reason;
    // A member of a local object is not moved from implicitly on return, and a unique_ptr cannot
    // be copied, so the move has to be written out.
    return std::move(opened.store);
  }
  static history::Version Html(std::int64_t at, const std::string& body) {
    return {at, "HTTP/1.0 200 OK", "text/html", body};
  }
  // A list of one page at /p answering `body` as HTML without a Last-modified line.
  void ServeOnePage(const std::string& body) {
    // Two answers from this helper differ in their body, not in a date, so a scan that calls the
    // page changed must have judged it by the content.
    server_.SetResponse("/p", Ok(body, "\r\nContent-Type: text/html"));
  }
};

TEST_F(CliHistoryTest, ScansKeepVersionsThatHistoryAndChangesShow) {
  WritePages({{server_.Url("/p"), "Page"}});
  ServeOnePage("<p>one two three</p>");
  ASSERT_EQ(Cli({"scan", "--all", pages_}).code, 0);
  // Written whole before the command ended, and closed: no log is left for the next
  // program to take as the sign of an end that was not clean.
  EXPECT_FALSE(std::filesystem::exists(HistoryPath() + "-wal"));
  // The temporary store lives to the end of this statement, so it is closed again before the next
  // scan runs.
  EXPECT_EQ(Store()->Latest(server_.Url("/p"))->body, "<p>one two three</p>");
  ServeOnePage("<p>one two four five</p><p>a new line</p>");
  Outcome run = Cli({"scan", "--all", pages_});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Nothing changed: nothing kept.
  ASSERT_EQ(Cli({"scan", "--all", pages_}).code, 0);

  run = Cli({"history", pages_, "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The third column is the body's size in bytes with its tags: 3 + 13 + 4 = 20, then 24 + 17 =
  // 41. The last two count words: four, five, a, new and line came, three went. MatchesRegex takes
  // the whole output, so a third line, kept by the scan that found nothing new, would fail here.
  EXPECT_THAT(run.out, MatchesRegex("1\t[-0-9]+ [:0-9]+\t20\t\\+0\t-0\n"
                                    "2\t[-0-9]+ [:0-9]+\t41\t\\+5\t-1\n"));

  const std::string url = server_.Url("/p");
  run = Cli({"changes", pages_, "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  // Without --version the newest version is compared with the one before it.
  EXPECT_THAT(run.out, StartsWith("--- " + url + " (version 1, "));
  EXPECT_THAT(run.out, HasSubstr("\n+++ " + url + " (version 2, "));
  EXPECT_THAT(run.out, HasSubstr("\n-one two three\n+one two four five\n+a new line\n"));

  run = Cli({"changes", "--color=always", pages_, "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("5 words added, 1 removed"));
  // Colour is forced because the output is captured here, not shown on a terminal. The coloured
  // form marks single words inside a line that changed in part, and a line that is wholly new as
  // one piece, where the plain form above repeats whole lines.
  EXPECT_THAT(run.out, HasSubstr("one two \x1b[31;9m[-three-]\x1b[m"));
  EXPECT_THAT(run.out, HasSubstr("\x1b[32m{+a new line+}\x1b[m\n"));

  // The first version, against nothing.
  run = Cli({"changes", "--version", "1", pages_, "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("--- " + url + " (nothing before)\n"));
  EXPECT_THAT(run.out, HasSubstr("\n+one two three\n"));
}

// The store removes what its limits do not allow, so the cli must keep to the limits the
// window's options set, or a scan from cron would throw away versions the user kept.
TEST_F(CliHistoryTest, ScansKeepToTheLimitsOfTheSettingsFile) {
  {
    // The inner scope matters: QSettings writes its pending values at the latest when it is
    // destroyed, and the scans below, being other processes, can only read what has reached the
    // file.
    QSettings file(QString::fromStdString(dir_.File("config/Morvane Corp/Lumenfair.conf")),
                   QSettings::IniFormat);
    file.setValue(QStringLiteral("Settings/") + kHistoryVersionsValue, 2);
  }
  WritePages({{server_.Url("/p"), "Page"}});
  for (const char* body : {"<p>one</p>", "<p>two</p>", "<p>three</p>"}) {
    ServeOnePage(body);
    ASSERT_EQ(Cli({"scan", "--all", pages_}).code, 0);
  }
  const Outcome run = Cli({"history", pages_, "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  // Three scans saw three bodies but the limit is 2, so two lines are left. Numbers are places in
  // what is kept now: the older survivor is listed as 1.
  EXPECT_THAT(run.out, MatchesRegex("1\t[^\n]*\n2\t[^\n]*\n"));
}

TEST_F(CliHistoryTest, ScanReportSaysWhatChangedInChangedPagesAlone) {
  // This page is new to the first scan and unchanged in the second, so its text could get into the
  // second report only if that report covered unchanged pages too.
  server_.SetResponse("/same", Ok("<p>always the same</p>", "\r\nContent-Type: text/html"));
  WritePages({{server_.Url("/p"), "Page"}, {server_.Url("/same"), "Same"}});
  ServeOnePage("<p>before</p>");
  ASSERT_EQ(Cli({"scan", "--all", pages_}).code, 0);
  ServeOnePage("<p>after</p>");
  const Outcome run = Cli({"scan", "--all", "--report", pages_});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\n--- " + server_.Url("/p") + " (version 1, "));
  EXPECT_THAT(run.out, HasSubstr("\n-before\n+after\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("always the same")));
}

TEST_F(CliHistoryTest, PageTextNeverReachesTheTerminalAsControls) {
  WritePages({{server_.Url("/p"), "Page"}});
  // The store stays open while the commands below run, so they read a database that another
  // process still holds.
  auto store = Store();
  ASSERT_NE(store, nullptr);
  const std::string url = server_.Url("/p");
  ASSERT_TRUE(store->Add(url, {1000, "HTTP/1.0 200 OK", "text/plain", "plain\n"}, {}));
  // Three kinds of control: BEL, an ESC sequence that clears the screen, and the bytes C2 9B,
  // which are U+009B in UTF-8, a one-character form of ESC [. Looking for ESC alone would miss the
  // last.
  ASSERT_TRUE(store->Add(
      url, {2000, "HTTP/1.0 200 OK", "text/plain", "bell \x07 escape \x1b[2J csi \xC2\x9B\n"}, {}));
  for (const char* color : {"--color=always", "--color=never"}) {
    SCOPED_TRACE(color);
    const Outcome run = Cli({"changes", color, pages_, "1"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\\x07"));
    EXPECT_THAT(run.out, HasSubstr("\\x1b[2J"));
    EXPECT_THAT(run.out, HasSubstr("\\u009b"));
    // With colour on, the program writes ESC sequences of its own, so the test looks for the
    // page's sequence and not for the absence of ESC.
    EXPECT_THAT(run.out, Not(HasSubstr("\x1b[2J")));
    EXPECT_THAT(run.out, Not(HasSubstr("\x07")));
  }
}

TEST_F(CliHistoryTest, BinaryContentIsNamedNotShown) {
  WritePages({{server_.Url("/p"), "Picture"}});
  auto store = Store();
  ASSERT_NE(store, nullptr);
  const std::string url = server_.Url("/p");
  // The length is given because the content holds a zero byte: built from the pointer alone, the
  // string would end after 4 bytes instead of 6.
  ASSERT_TRUE(
      store->Add(url, {1000, "HTTP/1.0 200 OK", "image/png", std::string("\x89PNG\0a", 6)}, {}));
  ASSERT_TRUE(
      store->Add(url, {2000, "HTTP/1.0 200 OK", "image/png", std::string("\x89PNG\0bc", 7)}, {}));
  const Outcome run = Cli({"changes", pages_, "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("Binary content of " + url + " changed: 6 bytes (version 1, "));
  EXPECT_THAT(run.out, HasSubstr(") to 7 bytes (version 2, "));
}

TEST_F(CliHistoryTest, RefusalsAndTheirExitStatus) {
  WritePages({{server_.Url("/p"), "Page"}, {server_.Url("/q"), "Without history"}});
  auto store = Store();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Add(server_.Url("/p"), Html(1000, "<p>one</p>"), {}));
  // Status 1 stands for a request that is well formed but names a page or version that is not
  // there; 2 stands for wrong arguments or a list that cannot be read. An empty err means that the
  // message is not compared.
  const struct {
    std::vector<std::string> arguments;
    int code;
    std::string err;
  } cases[] = {
      {{"history", pages_, "2"},
       1,
       "pagewarden-cli: 2 " + server_.Url("/q") + ": no versions kept\n"},
      {{"changes", pages_, "2"},
       1,
       "pagewarden-cli: 2 " + server_.Url("/q") + ": no versions kept\n"},
      {{"history", pages_, "3"},
       1,
       "pagewarden-cli: " + pages_ + ": no page 3 (the list holds 2 pages)\n"},
      {{"changes", "--version", "2", pages_, "1"},
       1,
       "pagewarden-cli: 1 " + server_.Url("/p") + ": no version 2 (1 version kept)\n"},
      {{"changes", "--version", "0", pages_, "1"},
       2,
       "pagewarden-cli: --version takes a version number, as history shows it\n"
       "Try 'pagewarden-cli changes --help'.\n"},
      {{"changes", "--color=sometimes", pages_, "1"},
       2,
       "pagewarden-cli: --color takes always, never or auto\n"
       "Try 'pagewarden-cli changes --help'.\n"},
      {{"history", pages_},
       2,
       "pagewarden-cli: missing INDEX\nTry 'pagewarden-cli history --help'.\n"},
      {{"history", dir_.File("missing.vgl"), "1"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const Outcome run = Cli(c.arguments);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
  }
}

TEST_F(CliHistoryTest, WithoutAHistoryScansGoOnAndSayWhyOnce) {
  // A file where the history's folder would be: the database cannot be made.
  test::WriteFileBytes(dir_.File("not-a-folder"), {});
  environment_.push_back({"XDG_DATA_HOME", dir_.File("not-a-folder")});
  WritePages({{server_.Url("/a"), "A"}, {server_.Url("/b"), "B"}});
  server_.SetResponse("/a", Ok("<p>a</p>"));
  server_.SetResponse("/b", Ok("<p>b</p>"));
  Outcome run = Cli({"scan", "--all", pages_});
  EXPECT_EQ(run.code, 0);
  // Both pages are reported and the status is 0: a scan that cannot keep versions has still done
  // its work.
  EXPECT_EQ(run.out, "1\tChanged!\tA\t" + server_.Url("/a") + "\n2\tChanged!\tB\t" +
                         server_.Url("/b") + "\n");
  EXPECT_THAT(run.err, StartsWith("pagewarden-cli: page history: "));
  // The first line break being the last character proves a single line, though two pages had a
  // version to keep.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // once

  run = Cli({"history", pages_, "1"});
  // The history command has nothing to show without the database, so the failure that a scan
  // tolerates ends this one with 1.
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, StartsWith("pagewarden-cli: page history: "));
}

}  // namespace
}  // namespace pw
