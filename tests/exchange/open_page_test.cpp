#include "exchange/open_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "document/browser_settings.h"
#include "exchange_fixture.h"
#include "model/page_record.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "support/recording_shell.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::RecordingShell;
using ::testing::ElementsAre;

constexpr const char* kUrl = "http://h/dir/p.html";

TEST(LocalCopy, BaseElementGoesAtTheFirstTag) {
  const std::string base = "<base href=http://h/dir/p.html>";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string bytes;
  } cases[] = {
      {"head tag in capitals with a title",
       {"<html>", "<HEAD><title>T</title>", "</head>"},
       "<html>\r\n<HEAD>" + base + "<title>T</title></head>\r\n"},
      {"text around a body tag",
       {"before<BoDy>after", "next"},
       "before" + base + "<BoDy>afternext\r\n"},
      {"a six-character line", {"<head>", "x"}, "<head>" + base + "x\r\n"},
      {"lines of five characters",
       {"<head", "<hea", "d>", "<body"},
       "<head\r\n<hea\r\nd>\r\n<body\r\n"},
      {"no tag at all", {"a", "", "<body bgcolor=white>"}, "a\r\n\r\n<body bgcolor=white>\r\n"},
      {"only the first tag gets it", {"<body>", "<head>"}, base + "<body><head>\r\n"},
      {"head is tried before body at each place", {"x<body><head>"}, "x" + base + "<body><head>"},
      {"no lines", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocalCopyText(kUrl, c.lines), c.bytes);
  }
}

TEST(VersionCopy, BaseAndCharsetGoWhereTheLocalCopyPutsThemAndEveryOtherByteStays) {
  const std::string base = "<base href=\"http://h/dir/p.html?a=1&amp;b=%22\">";
  const std::string url = "http://h/dir/p.html?a=1&b=%22";
  const struct {
    const char* name;
    const char* type;
    std::string body;
    std::string copy;
  } cases[] = {
      {"after the head tag, line ends kept", "text/html", "<html>\n<HEAD>\r\n<script>x()</script>",
       "<html>\n<HEAD>" + base + "\r\n<script>x()</script>"},
      {"before the body tag", "text/html", "<p>a<Body>b", "<p>a" + base + "<Body>b"},
      {"neither tag: in front", "text/html", "<p>only", base + "<p>only"},
      {"no type is read as HTML", "", "<head>", "<head>" + base},
      {"the header's charset", "text/html; Charset=\"ISO-8859-1\"", "<head>\xe9",
       "<head>" + base + "<meta charset=\"ISO-8859-1\">\xe9"},
      {"a charset that could leave the tag is dropped", "text/html; charset=x\"><script>", "<head>",
       "<head>" + base},
      {"plain text as stored", "text/plain", "<head>a", "<head>a"},
      {"binary as stored", "image/png", std::string("\x89PNG\0<head>", 10),
       std::string("\x89PNG\0<head>", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VersionCopyText(url, c.type, c.body), c.copy);
  }
}

TEST(VersionCopy, FileNamesFollowTheType) {
  const struct {
    const char* type;
    const char* suffix;
  } cases[] = {{"text/html; charset=utf-8", ".htm"},
               {"", ".htm"},
               {"TEXT/PLAIN", ".txt"},
               {"text/csv", ".txt"},
               {"image/png", ".png"},
               {"application/zip", ".bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(VersionFileSuffix(c.type), c.suffix);
  }
}

TEST(VersionCopy, IsWrittenForThisUserAloneAndOpenedAsAFile) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  RecordingShell shell;
  std::string failure = "(no answer)";
  LaunchVersion("http://h/", 7, "text/html", "<head><script>alert(1)</script>", shell,
                [&](const std::string& text) { failure = text; });
  EXPECT_EQ(failure, "");
  const std::string path = dir.File("pagewarden/version-7.htm");
  EXPECT_THAT(shell.calls, ElementsAre("file " + path));
  const auto bytes = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "<head><base href=\"http://h/\"><script>alert(1)</script>");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(dir.File("pagewarden")).permissions() & fs::perms::all, fs::perms(0700));

  // A name planted where the copy goes is never written through.
  fs::remove(path);
  const std::vector<std::uint8_t> mine{'m'};
  test::WriteFileBytes(dir.File("victim"), mine);
  fs::create_symlink(dir.File("victim"), path);
  shell.calls.clear();
  LaunchVersion("http://h/", 7, "text/html", "<head>", shell,
                [&](const std::string& text) { failure = text; });
  EXPECT_THAT(failure,
              ::testing::StartsWith("Cannot write the copy of this version " + path + ": "));
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(test::ReadFileBytes(dir.File("victim")), mine);
}

class OpenPageTest : public ::testing::Test {
 protected:
  OpenPageTest() : previous_dir_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    platform::SetNowForTesting(123456);
    page_ = fixture_.document.AddPage("P", kUrl);
    fixture_.queue.StopAllScans();
    fixture_.document.SetModifiedFlag(false);
    fixture_.recorder.hints.clear();
    page_->changed = 1;
    page_->last_accessed = 1000;
  }
  ~OpenPageTest() override {
    platform::SetNowForTesting(std::nullopt);
    std::filesystem::current_path(previous_dir_);
  }

  // Opens the page as the window and the cli do: marked seen once the browser has it.
  // The failure, or empty.
  std::string Open() {
    BrowserSettings browser(fixture_.settings);
    PageLock lock(page_->mutex());
    std::string failure = "(no answer)";
    LaunchPage(*page_, shell_, browser, [&](const std::string& text) { failure = text; });
    if (failure.empty()) fixture_.document.RecordPageOpened(*page_);
    return failure;
  }
  std::string LocalCopy() {
    const auto bytes = test::ReadFileBytes(dir_.File("local.htm"));
    return std::string(bytes.begin(), bytes.end());
  }
  void ExpectLeftAsItWas() {
    EXPECT_EQ(page_->changed, 1);
    EXPECT_EQ(page_->last_accessed, 1000);
    EXPECT_FALSE(fixture_.document.IsModified());
    EXPECT_TRUE(fixture_.recorder.hints.empty());
  }

  test::TempDir dir_;
  std::filesystem::path previous_dir_;
  test::DocumentFixture fixture_;
  RecordingShell shell_;
  PageRecord* page_ = nullptr;
};

TEST_F(OpenPageTest, MarksThePageSeenAndLaunchesItsUrl) {
  EXPECT_EQ(Open(), "");
  EXPECT_THAT(shell_.calls, ElementsAre(std::string("url ") + kUrl));
  EXPECT_EQ(page_->changed, 0);
  EXPECT_EQ(page_->last_accessed, 123456);
  EXPECT_TRUE(fixture_.document.IsModified());
  EXPECT_THAT(fixture_.recorder.hints,
              ElementsAre(std::pair<ListChange, PageRecord*>(ListChange::kPageChanged, page_)));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("local.htm")));
}

TEST_F(OpenPageTest, KeptTextOpensAsLocalCopy) {
  test::WriteFileBytes(dir_.File("local.htm"), std::vector<std::uint8_t>(5000, 'x'));
  page_->keep_local_copy = 1;
  page_->body_lines = {"<html><head>", "hi"};
  EXPECT_EQ(Open(), "");
  EXPECT_THAT(shell_.calls, ElementsAre("file " + dir_.File("local.htm")));
  EXPECT_EQ(LocalCopy(), std::string("<html><head><base href=") + kUrl + ">hi\r\n");
  EXPECT_EQ(page_->changed, 0);
  EXPECT_EQ(page_->last_accessed, 123456);
}

TEST_F(OpenPageTest, WithoutKeptTextTheUrlIsLaunched) {
  page_->keep_local_copy = 1;  // loaded from the file, not scanned yet: no body lines
  EXPECT_EQ(Open(), "");
  EXPECT_THAT(shell_.calls, ElementsAre(std::string("url ") + kUrl));
}

// An open that does not reach the browser says why and leaves the page as it was: still
// changed, not accessed, the list not modified.
TEST_F(OpenPageTest, AnOpenThatFailsLeavesThePageAsItWas) {
  const struct {
    const char* name;
    const char* url;
    bool keep_copy;
    std::string shell_failure;
    std::string failure;
    std::size_t calls;
  } cases[] = {
      {"the browser cannot start", kUrl, false,
       "Cannot start /nonexistent/browser: No such file or directory",
       "Cannot start /nonexistent/browser: No such file or directory", 1},
      {"xdg-open fails", kUrl, false, "xdg-open failed with exit status 4",
       "xdg-open failed with exit status 4", 1},
      {"the copy's opener fails", kUrl, true, "xdg-open failed with exit status 3",
       "xdg-open failed with exit status 3", 1},
      {"the copy cannot be written", kUrl, true, "",
       "Cannot write the local copy " + dir_.File("local.htm") + ": Is a directory", 0},
      {"a script address", "javascript:alert(1)", false, "",
       "Pagewarden opens only http:// and https:// pages, and javascript:alert(1) is not one", 0},
      {"a script address with kept text", "JavaScript:alert(1)", true, "",
       "Pagewarden opens only http:// and https:// pages, and JavaScript:alert(1) is not one", 0},
      {"a local file", "file:///etc/passwd", false, "",
       "Pagewarden opens only http:// and https:// pages, and file:///etc/passwd is not one", 0},
      {"a password is not shown", "ftp://me:secret@h/", false, "",
       "Pagewarden opens only http:// and https:// pages, and ftp://me:***@h/ is not one", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.File("local.htm"));
    if (c.calls == 0 && c.keep_copy && std::string(c.url) == kUrl) {
      std::filesystem::create_directory(dir_.File("local.htm"));  // cannot be written
    }
    page_->url = c.url;
    page_->keep_local_copy = c.keep_copy ? 1 : 0;
    page_->body_lines = {"<head>", "kept"};
    shell_.failure = c.shell_failure;
    shell_.calls.clear();
    EXPECT_EQ(Open(), c.failure);
    EXPECT_EQ(shell_.calls.size(), c.calls);
    ExpectLeftAsItWas();
  }
}

TEST_F(OpenPageTest, LocalCopyIsPrivateAndNeverWrittenThroughAPlantedName) {
  namespace fs = std::filesystem;
  page_->keep_local_copy = 1;
  page_->body_lines = {"<head>", "kept"};
  const std::string victim = dir_.File("victim");
  const std::vector<std::uint8_t> victim_bytes{'m', 'i', 'n', 'e'};
  const struct {
    const char* name;
    std::function<void()> plant;
    bool copied;
  } cases[] = {
      {"an old copy readable by all",
       [&] {
         test::WriteFileBytes(dir_.File("local.htm"), std::vector<std::uint8_t>(9, 'o'));
         fs::permissions(dir_.File("local.htm"), fs::perms(0644));
       },
       true},
      {"a symbolic link to another file",
       [&] { fs::create_symlink(victim, dir_.File("local.htm")); }, false},
      {"a dangling symbolic link",
       [&] { fs::create_symlink(dir_.File("nowhere"), dir_.File("local.htm")); }, false},
      {"a second name of another file",
       [&] { fs::create_hard_link(victim, dir_.File("local.htm")); }, false},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(dir_.File("local.htm").c_str(), 0600), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.File("local.htm"));
    test::WriteFileBytes(victim, victim_bytes);
    c.plant();
    shell_.calls.clear();
    const std::string failure = Open();
    EXPECT_EQ(test::ReadFileBytes(victim), victim_bytes);
    EXPECT_FALSE(fs::exists(dir_.File("nowhere")));
    if (c.copied) {
      EXPECT_EQ(failure, "");
      EXPECT_THAT(shell_.calls, ElementsAre("file " + dir_.File("local.htm")));
      EXPECT_EQ(LocalCopy(), std::string("<head><base href=") + kUrl + ">kept\r\n");
      EXPECT_EQ(fs::status(dir_.File("local.htm")).permissions(), fs::perms(0600));
    } else {
      // Nothing is opened in place of the copy; the user is told why.
      EXPECT_THAT(failure, testing::StartsWith("Cannot write the local copy " +
                                               dir_.File("local.htm") + ": "));
      EXPECT_TRUE(shell_.calls.empty());
    }
    page_->changed = 1;
  }
}

TEST_F(OpenPageTest, LaunchProgramModeStartsTheBrowser) {
  fixture_.settings.SetString("Settings", "WebBrowser", "/opt/browser");
  fixture_.settings.SetInt("Settings", "LaunchURL", 0);
  EXPECT_EQ(Open(), "");
  EXPECT_THAT(shell_.calls, ElementsAre(std::string("program /opt/browser ") + kUrl));
}

TEST(HomePage, SettingOrDefault) {
  platform::MemorySettings settings;
  EXPECT_EQ(HomePageAddress(settings), kDefaultHomePage);
  settings.SetString("Settings", "HomePage", "https://elsewhere.example/");
  EXPECT_EQ(HomePageAddress(settings), "https://elsewhere.example/");
}

}  // namespace
}  // namespace pw
