#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "cli_fixture.h"
#include "model/page_record.h"
#include "support/test_http_server.h"
#include "support/test_proxy.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::Bytes;
using test::CliTest;
using test::Outcome;
using test::Sample;
using test::TestHttpServer;
using test::Vector;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

ino_t Inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(CliTest, ListAndDumpShowThePagesInOrder) {
  WritePages({{server_.Url("/a"), "Changed one", "HTTP/1.0 200 OK\r\n", 1},
              {server_.Url("/b"), "Gone", "", 0},
              {server_.Url("/c"), "Caf\xE9 \xE9t\xE9", "HTTP/1.0 200 OK\r\n", 0, kManual,
               "CRC = 0x0000abcd", 1700000000}});
  const std::string before = PagesBytes();
  const Outcome list = Cli({"list", pages_});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out, "1\tChanged!\tChanged one\t" + server_.Url("/a") + "\n" +
                          "2\tUnavailable\tGone\t" + server_.Url("/b") + "\n" +
                          "3\t\tCaf\xE9 \xE9t\xE9\t" + server_.Url("/c") + "\n");

  const Outcome dump = Cli({"dump", pages_});
  EXPECT_EQ(dump.code, 0);
  EXPECT_EQ(dump.err, "");
  const QJsonArray pages = QJsonDocument::fromJson(QByteArray::fromStdString(dump.out)).array();
  ASSERT_EQ(pages.size(), 3);
  const QJsonObject third = pages[2].toObject();
  EXPECT_EQ(third.keys(), (QStringList{"changed", "description", "first_scanned", "frequency",
                                       "header", "keep_local_copy", "last_accessed", "last_scanned",
                                       "last_updated", "signature", "url"}));
  EXPECT_EQ(third["description"].toString(), QString::fromUtf8("Café été"));  // Latin-1
  EXPECT_EQ(third["url"].toString().toStdString(), server_.Url("/c"));
  EXPECT_EQ(third["header"].toString(), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(third["signature"].toString(), "CRC = 0x0000abcd");
  EXPECT_EQ(third["frequency"].toInt(), kManual);
  EXPECT_EQ(third["last_scanned"].toInt(), 1700000000);
  EXPECT_EQ(pages[0].toObject()["changed"].toInt(), 1);
  EXPECT_TRUE(third["changed"].isDouble());

  EXPECT_EQ(PagesBytes(), before);  // reading writes nothing
  EXPECT_EQ(Setting("Vigilon/LastDocument"), pages_);
}

// A long list goes out in blocks: no line lost, doubled or cut at a block's end.
TEST_F(CliTest, ListOfALongListHasEveryLineOnceInOrder) {
  std::vector<Sample> samples;
  std::string expected;
  for (int i = 1; i <= 3000; ++i) {
    samples.push_back({server_.Url("/page/" + std::to_string(i)),
                       "Page number " + std::to_string(i), "HTTP/1.0 200 OK\r\n", i % 2});
    expected += std::to_string(i) + (i % 2 != 0 ? "\tChanged!\t" : "\t\t") + "Page number " +
                std::to_string(i) + "\t" + server_.Url("/page/" + std::to_string(i)) + "\n";
  }
  WritePages(samples);
  const Outcome list = Cli({"list", pages_});
  EXPECT_EQ(list.code, 0);
  ASSERT_GT(expected.size(), 2 * 64 * 1024u);
  EXPECT_EQ(list.out, expected);
}

TEST_F(CliTest, DumpOfOnePageIsExact) {
  WritePages({{"http://h/", "D"}});
  const Outcome dump = Cli({"dump", pages_});
  EXPECT_EQ(dump.out,
            "[\n"
            "    {\n"
            "        \"changed\": 0,\n"
            "        \"description\": \"D\",\n"
            "        \"first_scanned\": 0,\n"
            "        \"frequency\": 1,\n"
            "        \"header\": \"HTTP/1.0 200 OK\\r\\n\",\n"
            "        \"keep_local_copy\": 0,\n"
            "        \"last_accessed\": 0,\n"
            "        \"last_scanned\": 0,\n"
            "        \"last_updated\": 0,\n"
            "        \"signature\": \"\",\n"
            "        \"url\": \"http://h/\"\n"
            "    }\n"
            "]\n");
}

TEST_F(CliTest, AFileThatIsMissingOrNotAPagesFileIsLeftAlone) {
  const std::string missing = dir_.File("missing.vgl");
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"list", missing},
                                             {"dump", missing},
                                             {"scan", missing, "--all"},
                                             {"remove", missing, "1"},
                                             {"seen", missing},
                                             {"open", missing, "1"}}) {
    SCOPED_TRACE(arguments[0]);
    const Outcome run = Cli(arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pagewarden-cli: " + missing + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
  }

  // Text, a video that begins 00 00 like an empty list, a list with bytes after its end.
  WritePages({{server_.Url("/a"), "A"}}, "trailing");
  const std::string not_lists[] = {"<html>not a list of pages</html>\n",
                                   Bytes(test::FromHex("00 00 00 18 'ftypmp42' 00 00 'isom'")),
                                   PagesBytes()};
  const std::string bookmarks = dir_.File("b.html");
  test::WriteFileBytes(bookmarks, Vector("<DT><A HREF=\"" + server_.Url("/x") + "\">X</A>\n"));
  for (const std::string& text : not_lists) {
    test::WriteFileBytes(pages_, Vector(text));
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"list", pages_},
                                               {"dump", pages_},
                                               {"scan", pages_},
                                               {"add", pages_, server_.Url("/x")},
                                               {"import", pages_, bookmarks},
                                               {"remove", pages_, "1"},
                                               {"seen", pages_},
                                               {"open", pages_, "1"}}) {
      SCOPED_TRACE(arguments[0] + " on " + test::Hex(Vector(text.substr(0, 8))));
      const Outcome run = Cli(arguments);
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "pagewarden-cli: " + pages_ + ": not a pages file\n");
      EXPECT_EQ(PagesBytes(), text);
    }
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(Setting("Vigilon/LastDocument"), "");
}

TEST_F(CliTest, ScanPicksDuePagesAllOrNumbered) {
  server_.SetResponse("/a", Ok("alpha"));
  server_.SetResponse("/b", Ok("beta", "\r\nLast-modified: Tue, 14 Nov 1995 10:00:00 GMT"));
  server_.SetResponse("/m", Ok("manual"));
  WritePages({{server_.Url("/a"), "A"},
              {server_.Url("/b"), "B"},
              {server_.Url("/m"), "M", "HTTP/1.0 200 OK\r\n", 0, kManual}});

  Outcome run = Cli({"scan", pages_});  // never scanned: due, but for the manual page
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");  // no progress without a terminal
  EXPECT_EQ(run.out, "1\tChanged!\tA\t" + server_.Url("/a") + "\n" + "2\tChanged!\tB\t" +
                         server_.Url("/b") + "\n");
  EXPECT_EQ(server_.Requests().size(), 2u);
  QJsonArray pages = Dump();
  ASSERT_EQ(pages.size(), 3);
  EXPECT_EQ(pages[1].toObject()["signature"].toString(), "Tue, 14 Nov 1995 10:00:00 GMT");
  EXPECT_GT(pages[0].toObject()["last_scanned"].toInt(), 0);
  EXPECT_EQ(pages[2].toObject()["last_scanned"].toInt(), 0);

  run = Cli({"scan", pages_, "3"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "3\tChanged!\tM\t" + server_.Url("/m") + "\n");
  EXPECT_EQ(server_.Requests().size(), 3u);

  run = Cli({"scan", pages_});  // scanned today: nothing is due
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(server_.Requests().size(), 3u);

  run = Cli({"scan", "--all", pages_});  // unchanged pages keep their flags
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "1\tChanged!\tA\t" + server_.Url("/a") + "\n" + "2\tChanged!\tB\t" +
                         server_.Url("/b") + "\n" + "3\tChanged!\tM\t" + server_.Url("/m") + "\n");
  EXPECT_EQ(server_.Requests().size(), 6u);
}

TEST_F(CliTest, ScanSaysWhyPagesAreUnavailable) {
  server_.SetResponse("/a", Ok("alpha"));
  server_.SetMode("/closed", TestHttpServer::Mode::kCloseAtOnce);
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/\x1b[2J";
  WritePages({{server_.Url("/a"), "A"},
              {refused, "Refused"},
              {server_.Url("/closed"), "Closed"},
              {"mailto:someone@example.test", "Pasted"}});
  Outcome run = Cli({"scan", pages_});
  // Exit code and list lines as ever; the reasons follow on stderr, the URL escaped.
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "1\tChanged!\tA\t" + server_.Url("/a") + "\n" + "2\tUnavailable\tRefused\t" +
                         refused.substr(0, refused.size() - 4) + "\\e[2J\n" +
                         "3\tUnavailable\tClosed\t" + server_.Url("/closed") + "\n" +
                         "4\tUnavailable\tPasted\tmailto:someone@example.test\n");
  EXPECT_EQ(run.err, "pagewarden-cli: 2 " + refused.substr(0, refused.size() - 4) +
                         "\\e[2J: connection refused\n"
                         "pagewarden-cli: 3 " +
                         server_.Url("/closed") +
                         ": closed without a response\n"
                         "pagewarden-cli: 4 mailto:someone@example.test: the address cannot be "
                         "checked\n");
  // Reasons live in memory only: list shows the state the file holds, and no reason.
  run = Cli({"list", pages_});
  EXPECT_EQ(run.err, "");
}

TEST_F(CliTest, ProxiesComeFromTheEnvironment) {
  server_.SetResponse("/p", Ok("proxied"));
  test::TestProxy proxy;
  const std::string page = "http://pages.test:" + std::to_string(server_.port()) + "/p";
  WritePages({{page, "Far"}, {server_.Url("/p"), "Near"}});
  // The upper-case name counts when the lower-case one is not set; this computer's own
  // addresses are reached directly.
  environment_ = {{"HTTP_PROXY", proxy.Url("me:secret")}};
  Outcome run = Cli({"scan", pages_});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "1\tChanged!\tFar\t" + page + "\n2\tChanged!\tNear\t" + server_.Url("/p") + "\n");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_THAT(proxy.Requests()[0], StartsWith("GET " + page + " HTTP/1.0\r\n"));
  EXPECT_EQ(server_.Requests().size(), 2u);

  // The lower-case name comes first; a proxy that refuses is the reason.
  const std::string refusing = "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort());
  environment_ = {{"http_proxy", refusing}, {"HTTP_PROXY", proxy.Url()}};
  run = Cli({"scan", "--all", pages_});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "pagewarden-cli: 1 " + page + ": proxy refused the connection\n");
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_THAT(Bytes(test::ReadFileBytes(pages_)), Not(HasSubstr("secret")));
}

TEST_F(CliTest, BadPageNumbersAreRefused) {
  WritePages({{server_.Url("/a"), "A"}, {server_.Url("/b"), "B"}});
  const std::string before = PagesBytes();
  Outcome run = Cli({"remove", pages_, "1", "3"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "pagewarden-cli: " + pages_ + ": no page 3 (the list holds 2 pages)\n");
  run = Cli({"scan", pages_, "x1"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "pagewarden-cli: x1: not a page number\n");
  run = Cli({"open", pages_, "0"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(PagesBytes(), before);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CliTest, AddScansTheNewPageAndCreatesTheFile) {
  server_.SetResponse("/new", Ok("fresh"));
  Outcome run = Cli({"add", pages_, server_.Url("/new"), "New page"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "1\tChanged!\tNew page\t" + server_.Url("/new") + "\n");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_THAT(server_.Requests()[0], StartsWith("GET /new HTTP/1.0\r\n"));
  EXPECT_EQ(Setting("Vigilon/LastDocument"), pages_);

  // Without a scheme the URL gets "http://" and no description is needed.
  const std::string bare = server_.Url("/new").substr(std::string("http://").size());
  run = Cli({"add", pages_, bare});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "2\tChanged!\t\t" + server_.Url("/new") + "\n");
  EXPECT_EQ(Dump().size(), 2);
}

TEST_F(CliTest, AddRefusesAnotherScheme) {
  Outcome run = Cli({"add", pages_, "ftp://files.example/"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "pagewarden-cli: URL refused: ftp://files.example/ (only http:// and https:// pages "
            "can be watched)\n");
  EXPECT_FALSE(std::filesystem::exists(pages_));

  WritePages({{server_.Url("/a"), "A"}});
  const std::string before = PagesBytes();
  for (const char* url : {"gopher://x/", "javascript:alert(1)", "mailto:someone@example.test"}) {
    SCOPED_TRACE(url);
    run = Cli({"add", pages_, url, "G"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, std::string("pagewarden-cli: URL refused: ") + url +
                           " (only http:// and https:// pages can be watched)\n");
    EXPECT_EQ(PagesBytes(), before);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CliTest, UrlsFromOutsideEndAtTheirFirstLineEnd) {
  server_.SetResponse("/x", Ok("x"));
  server_.SetResponse("/y", Ok("y"));
  Outcome run = Cli({"add", pages_, server_.Url("/x") + "\r\nX-Injected: yes\r\n\r\nGET /second"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "1\tChanged!\t\t" + server_.Url("/x") + "\n");

  // A bookmark's address with a bare CR in it.
  const std::string bookmarks = dir_.File("bookmarks.html");
  test::WriteFileBytes(bookmarks, Vector("<DL><p>\n    <DT><A HREF=\"" + server_.Url("/y") +
                                         "\rX-Injected: yes\" ADD_DATE=\"1\">Y</A>\n</DL>\n"));
  run = Cli({"import", pages_, bookmarks});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "2\tChanged!\tY\t" + server_.Url("/y") + "\n");
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_THAT(server_.Requests(),
              ElementsAre("GET /x HTTP/1.0\r\nHost: " + host +
                              "\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n",
                          "GET /y HTTP/1.0\r\nHost: " + host +
                              "\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n"));
}

TEST_F(CliTest, PasswordsInUrlsAreSentButNeverShown) {
  server_.SetResponse("/private", Ok("members only"));
  const std::string url =
      "http://user:s%40cret@127.0.0.1:" + std::to_string(server_.port()) + "/private";
  const std::string shown =
      "http://user:***@127.0.0.1:" + std::to_string(server_.port()) + "/private";
  Outcome run = Cli({"add", pages_, url, "Private"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "1\tChanged!\tPrivate\t" + shown + "\n");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_THAT(server_.Requests()[0],  // "user:s@cret"
              HasSubstr("\r\nAuthorization: Basic dXNlcjpzQGNyZXQ=\r\n"));
  EXPECT_THAT(PagesBytes(), HasSubstr(url));  // the file keeps the URL as it was given

  EXPECT_EQ(Cli({"list", pages_}).out, "1\tChanged!\tPrivate\t" + shown + "\n");
  EXPECT_EQ(Dump()[0].toObject()["url"].toString().toStdString(), shown);
  run = Cli({"add", pages_, "ftp://user:secret@files.example/"});
  EXPECT_EQ(run.err,
            "pagewarden-cli: URL refused: ftp://user:***@files.example/ (only http:// and "
            "https:// pages can be watched)\n");
}

TEST_F(CliTest, ImportAddsBookmarksOnceAndScansThem) {
  server_.SetResponse("/one", Ok("1"));
  server_.SetResponse("/two", Ok("2"));
  const std::string icon = "data:image/png;base64," + std::string(4000, 'A');
  const std::string bookmarks = dir_.File("bookmarks.html");
  test::WriteFileBytes(bookmarks,
                       Vector("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n"
                              "    <DT><H3 ADD_DATE=\"1\">Folder</H3>\n"
                              "    <DT><A HREF=\"" +
                              server_.Url("/one") + "\" ADD_DATE=\"1690000000\" ICON=\"" + icon +
                              "\">One</A>\n"
                              "    <DT><A HREF=\"ftp://files.example/\">Files</A>\n"
                              "    <DT><A HREF=\"" +
                              server_.Url("/two") +
                              "\" ADD_DATE=\"1690000001\">Two</A>\n"
                              "    <DT><A HREF=\"" +
                              server_.Url("/one") +
                              "\">One again</A>\n"
                              "</DL><p>\n"));
  Outcome run = Cli({"import", pages_, bookmarks});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err,
            "pagewarden-cli: Imported 2 bookmarks; 1 already in the list, 1 not a web address.\n");
  EXPECT_EQ(run.out, "1\tChanged!\tOne\t" + server_.Url("/one") + "\n" + "2\tChanged!\tTwo\t" +
                         server_.Url("/two") + "\n");
  EXPECT_EQ(server_.Requests().size(), 2u);
  const QJsonArray pages = Dump();
  ASSERT_EQ(pages.size(), 2);
  EXPECT_EQ(pages[0].toObject()["first_scanned"].toInt(), 1690000000);  // kept by the scan

  run = Cli({"import", pages_, bookmarks});  // everything is there already
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "pagewarden-cli: Imported no bookmarks; 3 already in the list, 1 not a web address.\n");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(CliTest, ImportOfAnUnreadableBookmarksFileIsRefused) {
  const std::string missing = dir_.File("nowhere.html");
  Outcome run = Cli({"import", pages_, missing});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "pagewarden-cli: " + missing + ": Unable to open bookmarks file.\n");
  EXPECT_FALSE(std::filesystem::exists(pages_));

  // A bookmarks file without bookmarks still creates the pages file.
  const std::string empty = dir_.File("empty.html");
  test::WriteFileBytes(empty, Vector("<DL><p>\n</DL>\n"));
  run = Cli({"import", pages_, empty});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(PagesBytes(), std::string(2, '\0'));
}

TEST_F(CliTest, RemoveAndSeenSaveTheList) {
  WritePages({{server_.Url("/a"), "A", "HTTP/1.0 200 OK\r\n", 1},
              {server_.Url("/b"), "B", "HTTP/1.0 200 OK\r\n", 1},
              {server_.Url("/c"), "C", "HTTP/1.0 200 OK\r\n", 1},
              {server_.Url("/d"), "D", "HTTP/1.0 200 OK\r\n", 1}});
  Outcome run = Cli({"seen", pages_, "2"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Cli({"list", pages_}).out, "1\tChanged!\tA\t" + server_.Url("/a") + "\n" + "2\t\tB\t" +
                                           server_.Url("/b") + "\n" + "3\tChanged!\tC\t" +
                                           server_.Url("/c") + "\n" + "4\tChanged!\tD\t" +
                                           server_.Url("/d") + "\n");
  run = Cli({"remove", pages_, "3", "1", "3"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Cli({"list", pages_}).out,
            "1\t\tB\t" + server_.Url("/b") + "\n" + "2\tChanged!\tD\t" + server_.Url("/d") + "\n");
  run = Cli({"seen", pages_});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(Cli({"list", pages_}).out,
            "1\t\tB\t" + server_.Url("/b") + "\n" + "2\t\tD\t" + server_.Url("/d") + "\n");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CliTest, OpenLaunchesThePageAndMarksItSeen) {
  const std::string url = "http://h/a b?q=\"x\";rm -rf ~";
  WritePages({{url, "A", "HTTP/1.0 200 OK\r\n", 1}});
  Outcome run = Cli({"open", pages_, "1"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(url));
  const QJsonObject page = Dump()[0].toObject();
  EXPECT_EQ(page["changed"].toInt(), 0);
  EXPECT_GT(page["last_accessed"].toInt(), 0);

  // Launch Program mode, as the Options sheet stores it.
  {
    QSettings file(QString::fromStdString(dir_.File("config/Morvane Corp/Lumenfair.conf")),
                   QSettings::IniFormat);
    file.setValue("Settings/WebBrowser", QString::fromStdString(dir_.File("bin/browser")));
    file.setValue("Settings/LaunchURL", 0);
  }
  run = Cli({"open", pages_, "1"});
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(ArgumentsOf("browser"), ElementsAre(url));
}

// An open that does not reach a browser exits 1 with the reason; the page and the file stay
// as they were.
TEST_F(CliTest, OpenThatFailsSaysWhyAndLeavesThePage) {
  const struct {
    const char* name;
    std::string url;
    std::string browser;   // empty: Launch URL mode
    std::string xdg_open;  // the script's body; empty: the recording one
    std::string message;
  } cases[] = {
      {"a browser that is not there", "http://h/", "/nonexistent/browser", "",
       "Cannot start /nonexistent/browser: No such file or directory"},
      {"xdg-open fails", "http://h/", "", "exit 3\n",
       "xdg-open failed with exit status 3 (no program was found to open it)"},
      {"a script address", "javascript:alert(1)", "", "",
       "Pagewarden opens only http:// and https:// pages, and javascript:alert(1) is not one"},
      {"a local file", "file:///etc/passwd", "", "",
       "Pagewarden opens only http:// and https:// pages, and file:///etc/passwd is not one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QSettings file(QString::fromStdString(dir_.File("config/Morvane Corp/Lumenfair.conf")),
                     QSettings::IniFormat);
      file.setValue("Settings/WebBrowser", QString::fromStdString(c.browser));
      file.setValue("Settings/LaunchURL", c.browser.empty() ? 1 : 0);
    }
    if (!c.xdg_open.empty()) {
      test::WriteFileBytes(dir_.File("bin/xdg-open"), Vector("#!/bin/sh\n" + c.xdg_open));
    }
    WritePages({{c.url, "A", "HTTP/1.0 200 OK\r\n", 1}});
    const std::string before = PagesBytes();
    const Outcome run = Cli({"open", pages_, "1"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pagewarden-cli: " + c.message + "\n");
    EXPECT_EQ(PagesBytes(), before);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("bin/xdg-open.args")));
  }
}

TEST_F(CliTest, CtrlCStopsTheScansAndSaves) {
  server_.SetResponse("/quick", Ok("quick"));
  server_.SetMode("/slow", TestHttpServer::Mode::kNeverAnswer);
  WritePages(
      {{server_.Url("/slow"), "Slow", "HTTP/1.0 200 OK\r\n", 0, kDaily, "CRC = 0x00000001", 1000}});
  const std::string before = PagesBytes();
  const ino_t inode = Inode(pages_);  // a save renames a new file into place
  QProcess* process = Start({"scan", "--all", pages_});
  ASSERT_TRUE(server_.WaitForRequests(1, 30s));
  ::kill(static_cast<pid_t>(process->processId()), SIGINT);
  const Outcome run = Finish(process);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "pagewarden-cli: interrupted: the scans were stopped\n");
  EXPECT_EQ(run.out, "1\t\tSlow\t" + server_.Url("/slow") + "\n");
  EXPECT_NE(Inode(pages_), inode);
  EXPECT_EQ(PagesBytes(), before);
  const QJsonObject page = Dump()[0].toObject();  // the cancelled check left it as it was
  EXPECT_EQ(page["last_scanned"].toInt(), 1000);
  EXPECT_EQ(page["signature"].toString(), "CRC = 0x00000001");
  EXPECT_EQ(page["header"].toString(), "HTTP/1.0 200 OK\r\n");
}

TEST_F(CliTest, HelpAndUsage) {
  for (const char* command :
       {"list", "dump", "scan", "add", "import", "remove", "seen", "open", "history", "changes"}) {
    SCOPED_TRACE(command);
    const Outcome run = Cli({command, "--help"});
    EXPECT_EQ(run.code, 0);
    EXPECT_THAT(run.out, StartsWith(std::string("Usage: pagewarden-cli ") + command + " "));
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(Cli({"scan", "--help"}).out,
            "Usage: pagewarden-cli scan [--all] [--wait SECONDS] [--report] [--color WHEN] "
            "[--connections N] [--per-site N] FILE [INDEX...]\n"
            "\n"
            "Scans the pages that are due, every page (--all) or the pages numbered, waits\n"
            "for the scans, saves the list and prints the lines of the scanned pages; with\n"
            "--report, then what changed in each page found changed.\n"
            "\n"
            "Options:\n"
            "  -h, --help         Shows this help.\n"
            "  --all              Scan every page, whatever its frequency.\n"
            "  --wait <SECONDS>   While another program is changing FILE, wait up to SECONDS\n"
            "                     for it (default 60).\n"
            "  --report           After the scan, print what changed in each page found\n"
            "                     changed.\n"
            "  --color <WHEN>     Words in colour (always), unified-diff lines (never), or\n"
            "                     colour on a terminal alone (auto, the default).\n"
            "  --connections <N>  Open at most N connections at once, to every site together\n"
            "                     (1 to 64; the settings file's, else 16).\n"
            "  --per-site <N>     Open at most N connections at once to one site (1 to 8;\n"
            "                     the settings file's, else 2).\n"
            "\n"
            "Arguments:\n"
            "  FILE               The pages file.\n"
            "  INDEX              Numbers of the pages to scan, as list shows them.\n");
  Outcome run = Cli({"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.out, HasSubstr("\n  import   add the pages of a bookmarks file\n"));

  const struct {
    std::vector<std::string> arguments;
    const char* err;
  } usage[] = {
      {{}, "pagewarden-cli: no command given\nTry 'pagewarden-cli --help'.\n"},
      {{"frobnicate"},
       "pagewarden-cli: unknown command 'frobnicate'\nTry 'pagewarden-cli --help'.\n"},
      {{"list"}, "pagewarden-cli: missing FILE\nTry 'pagewarden-cli list --help'.\n"},
      {{"add", "f.vgl"}, "pagewarden-cli: missing URL\nTry 'pagewarden-cli add --help'.\n"},
      {{"list", "a", "b"},
       "pagewarden-cli: too many arguments\nTry 'pagewarden-cli list --help'.\n"},
      {{"list", "--all", "a"},
       "pagewarden-cli: Unknown option 'all'.\nTry 'pagewarden-cli list --help'.\n"},
      {{"scan", "--all", "a", "1"},
       "pagewarden-cli: --all takes no INDEX\nTry 'pagewarden-cli scan --help'.\n"},
      {{"add", "--wait", "-1", "a", "u"},
       "pagewarden-cli: --wait takes a number of seconds\nTry 'pagewarden-cli add --help'.\n"},
      {{"seen", "--wait", "1x", "a"},
       "pagewarden-cli: --wait takes a number of seconds\nTry 'pagewarden-cli seen --help'.\n"},
      {{"dump", "--wait", "1", "a"},
       "pagewarden-cli: Unknown option 'wait'.\nTry 'pagewarden-cli dump --help'.\n"},
      {{"scan", "--connections", "0", "a"},
       "pagewarden-cli: --connections takes a number from 1 to 64\n"
       "Try 'pagewarden-cli scan --help'.\n"},
      {{"import", "--connections", "65", "a", "b"},
       "pagewarden-cli: --connections takes a number from 1 to 64\n"
       "Try 'pagewarden-cli import --help'.\n"},
      {{"add", "--per-site", "9", "a", "u"},
       "pagewarden-cli: --per-site takes a number from 1 to 8\nTry 'pagewarden-cli add --help'.\n"},
      {{"scan", "--per-site", "2x", "a"},
       "pagewarden-cli: --per-site takes a number from 1 to 8\nTry 'pagewarden-cli scan "
       "--help'.\n"},
      {{"seen", "--per-site", "2", "a"},
       "pagewarden-cli: Unknown option 'per-site'.\nTry 'pagewarden-cli seen --help'.\n"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.err);
    run = Cli(c.arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace pw
