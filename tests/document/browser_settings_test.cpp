/*
 * These tests check how BrowserSettings loads, stores and applies the choice between opening a URL
 * through xdg-open and starting a chosen browser. The launch tests run real processes: LaunchTest
 * puts small shell scripts first on the PATH, starts them through PosixShell, turns the completion
 * callback into a string with Reply, and then reads back what the script recorded. Reply comes
 * first because it shows how the start was judged, while the script's file shows what was handed
 * over. The last test uses a recording shell instead, so it starts no process and only counts
 * calls.
 */
#include "document/browser_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/page_list.h"
#include "platform/posix_shell.h"
#include "platform/settings.h"
#include "support/recording_shell.h"
#include "support/test_util.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Launch-URL mode is off in one case alone: a non-empty browser path together with a stored 0. An
// empty path with 0 still gives true, and so does a path with 7, since any value here but 0 counts
// as on.
TEST(BrowserSettings, ConstructionReadsTheModeOnlyWithABrowser) {
  const struct {
    const char* browser;  // null: not set
    std::optional<int> launch_url;
    bool expect_launch_url;
  } cases[] = {
      {nullptr, std::nullopt, true},      {nullptr, 0, true},       {"", 0, true},
      {"/usr/bin/b", std::nullopt, true}, {"/usr/bin/b", 0, false}, {"/usr/bin/b", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.browser ? c.browser : "(none)") << " " << c.launch_url.value_or(-1));
    // A new store for each row keeps a null browser or an absent mode truly unset, instead of
    // holding the previous row's value.
    platform::MemorySettings settings;
    if (c.browser) settings.SetString("Settings", "WebBrowser", c.browser);
    if (c.launch_url) settings.SetInt("Settings", "LaunchURL", *c.launch_url);
    BrowserSettings browser(settings);
    EXPECT_EQ(browser.launch_url(), c.expect_launch_url);
    EXPECT_EQ(browser.browser_path(), c.browser ? c.browser : "");
  }
}

TEST(BrowserSettings, SaveWritesBothValues) {
  platform::MemorySettings settings;
  {
    BrowserSettings browser(settings);
    BrowserSettingsValues values{"/opt/b", false};
    browser.LoadFrom(values);
    ASSERT_TRUE(browser.Save());
  }
  // The fallbacks "?" and -1 differ from the saved values, so a key that was never written fails
  // the check instead of passing by default.
  EXPECT_EQ(settings.GetString("Settings", "WebBrowser", "?"), "/opt/b");
  EXPECT_EQ(settings.GetInt("Settings", "LaunchURL", -1), 0);
  // A second object built from the same store shows that the values survive a round trip. The path
  // must be non-empty here, or the stored 0 would be ignored and the mode would read as true.
  BrowserSettings again(settings);
  BrowserSettingsValues values;
  again.StoreInto(&values);
  EXPECT_EQ(values.browser_path, "/opt/b");
  EXPECT_FALSE(values.launch_url);
}

// Programs that write the arguments they were started with, each ended by a NUL, into
// NAME.args next to themselves; the file appears whole (renamed into place).
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    WriteRecorder("xdg-open");
    WriteRecorder("browser");
    // The folder goes in front so that its xdg-open is found before an installed one. The old PATH
    // stays behind it because the scripts still need dirname and mv.
    setenv("PATH", (dir_.path() + ":" + saved_path_).c_str(), 1);
  }
  // The PATH belongs to the whole process, so later tests would otherwise search this test's
  // folder.
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  void WriteScript(const std::string& name, const std::string& body) {
    const std::string script = "#!/bin/sh\n" + body;
    const std::string file = dir_.File(name);
    test::WriteFileBytes(file, std::vector<std::uint8_t>(script.begin(), script.end()));
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  void WriteRecorder(const std::string& name) {
    // A NUL cannot occur inside an argument, so it separates them even when they hold spaces or
    // quotes: the arguments "a b" and "c" become the bytes a b NUL c NUL. The name is pasted into
    // the script unescaped and must be a plain word.
    WriteScript(name, "out=\"$(dirname \"$0\")/" + name +
                          "\"\n"
                          "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                          "mv \"$out.tmp\" \"$out.args\"\n");
  }

  // The arguments `name` was started with; empty after 10 s without a start.
  std::vector<std::string> ArgumentsOf(const std::string& name) {
    const std::string file = dir_.File(name + ".args");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);  // a separate process: nothing to wait on but its file
    std::vector<std::string> arguments;
    // A program started without arguments leaves an empty file and so gives the same empty result
    // as one that never started.
    if (!std::filesystem::exists(file)) return arguments;
    const auto bytes = test::ReadFileBytes(file);
    std::string current;
    // Only a NUL completes an argument: a lone NUL yields one empty string, and bytes after the
    // last NUL are dropped.
    for (std::uint8_t byte : bytes) {
      if (byte == 0) {
        arguments.push_back(current);
        current.clear();
      } else {
        current.push_back(static_cast<char>(byte));
      }
    }
    return arguments;
  }

  // What a start reported, from whichever thread it reported on; "(no answer)" after 30 s.
  template <typename Start>
  static std::string Reply(Start start) {
    // The promise is shared because the callback may be copied, which a promise cannot be, and
    // because a late answer must still find it alive after Reply has timed out and returned.
    auto reply = std::make_shared<std::promise<std::string>>();
    std::future<std::string> failure = reply->get_future();
    // The callback may run only once: a second set_value on the same promise throws.
    start([reply](const std::string& text) { reply->set_value(text); });
    if (failure.wait_for(30s) != std::future_status::ready) return "(no answer)";
    return failure.get();
  }

  test::TempDir dir_;
  std::string saved_path_;
  platform::PosixShell shell_;
};

// Spaces, quotes, separators and substitutions would be split or expanded by any shell on the way,
// so receiving this as one unchanged argument shows that none parsed it.
constexpr const char* kAwkwardUrl = "http://h/a b?q=\"x\" 'y';rm -rf ~;$(id)`id`&z=1|cat";

TEST_F(LaunchTest, LaunchUrlModeHandsTheUrlToXdgOpen) {
  platform::MemorySettings settings;
  // With nothing stored the mode defaults to launching the URL, so no setup is needed.
  BrowserSettings browser(settings);
  EXPECT_EQ(Reply([&](auto done) { browser.Launch(kAwkwardUrl, shell_, done); }), "");
  EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(kAwkwardUrl));
}

TEST_F(LaunchTest, LaunchProgramModeStartsTheBrowserWithTheUrlAlone) {
  platform::MemorySettings settings;
  settings.SetString("Settings", "WebBrowser", dir_.File("browser"));
  // The 0 counts only because a browser path is set as well.
  settings.SetInt("Settings", "LaunchURL", 0);
  BrowserSettings browser(settings);
  EXPECT_EQ(Reply([&](auto done) { browser.Launch(kAwkwardUrl, shell_, done); }), "");
  EXPECT_THAT(ArgumentsOf("browser"), ElementsAre(kAwkwardUrl));
}

// Every start that does not reach a browser says why, naming the program.
TEST_F(LaunchTest, FailedStartsSayWhy) {
  WriteScript("not-executable", "exit 0\n");
  // This replaces the mode set by WriteScript. With no execute bit at all, even root is refused.
  std::filesystem::permissions(dir_.File("not-executable"), std::filesystem::perms::owner_read);
  const std::string none = dir_.File("no-such-browser");
  const struct {
    const char* name;
    std::function<void(platform::Shell::Done)> start;
    std::string failure;
  } cases[] = {
      {"a browser that is not there",
       [&](auto done) { shell_.StartProgram(none, "http://h/", done); },
       "Cannot start " + none + ": No such file or directory"},
      {"a browser that may not be run",
       [&](auto done) { shell_.StartProgram(dir_.File("not-executable"), "http://h/", done); },
       "Cannot start " + dir_.File("not-executable") + ": Permission denied"},
      {"no browser", [&](auto done) { shell_.StartProgram("", "http://h/", done); },
       "No browser program is set"},
      // An argument that a browser would take for an option never reaches it.
      {"an option for the browser",
       [&](auto done) {
         shell_.StartProgram(dir_.File("browser"), "--remote-debugging-port=9222", done);
       },
       "Cannot start " + dir_.File("browser") +
           ": an argument beginning with \"-\" would be an option"},
      {"an option for xdg-open", [&](auto done) { shell_.OpenUrl("-h", done); },
       "Cannot start xdg-open: an argument beginning with \"-\" would be an option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reply(c.start), c.failure);
  }
  // Both recorders are in place during every case, so a start that got through would leave its
  // file here.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("browser.args")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("xdg-open.args")));
}

TEST_F(LaunchTest, XdgOpenIsJudgedByItsExitStatus) {
  const struct {
    const char* script;
    const char* failure;
  } cases[] = {
      {"exit 0\n", ""},
      {"exit 3\n", "xdg-open failed with exit status 3 (no program was found to open it)"},
      {"exit 4\n", "xdg-open failed with exit status 4 (the program that opens it failed)"},
      {"exit 9\n", "xdg-open failed with exit status 9"},
      {"kill -KILL $$\n", "xdg-open was ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // This overwrites the recorder from SetUp. The scripts ignore their argument, so local.htm
    // need not exist.
    WriteScript("xdg-open", c.script);
    EXPECT_EQ(Reply([&](auto done) { shell_.OpenUrl("http://h/", done); }), c.failure);
    EXPECT_EQ(Reply([&](auto done) { shell_.OpenFile(dir_.File("local.htm"), done); }), c.failure);
  }
  // Not on the PATH at all.
  setenv("PATH", dir_.File("empty").c_str(), 1);
  // The PATH now has a single entry without the saved one behind it, so an installed xdg-open
  // cannot answer either.
  EXPECT_EQ(Reply([&](auto done) { shell_.OpenUrl("http://h/", done); }),
            "Cannot start xdg-open: No such file or directory");
}

// An opener that runs the browser in the foreground ends only with the browser; one still
// running when the wait is over has done its part.
TEST_F(LaunchTest, AnOpenerStillRunningAfterTheWaitCountsAsStarted) {
  WriteScript("xdg-open",
              "here=\"$(dirname \"$0\")\"\n"
              "while [ ! -e \"$here/release\" ]; do sleep 0.01; done\n"
              "touch \"$here/ended\"\n"
              "exit 4\n");
  // With no waiting time, and a script that cannot end before "release" exists, the opener is
  // certain to be still running when it is judged. Its exit status 4 would otherwise be reported
  // as a failure.
  platform::PosixShell impatient(std::chrono::milliseconds(0));
  EXPECT_EQ(Reply([&](auto done) { impatient.OpenUrl("http://h/", done); }), "");
  // Its later failure is nobody's business; it must not outlive the test's folder.
  test::WriteFileBytes(dir_.File("release"), {});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(dir_.File("ended")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);  // another process: nothing to wait on but its file
}

TEST_F(LaunchTest, OpenFileHandsThePathToXdgOpen) {
  EXPECT_EQ(Reply([&](auto done) { shell_.OpenFile(dir_.File("local.htm"), done); }), "");
  EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(dir_.File("local.htm")));
}

// Only web addresses go to the browser, in either mode; nothing else is started.
TEST(BrowserLaunch, OnlyWebAddressesGoOut) {
  platform::MemorySettings settings;
  BrowserSettings browser(settings);
  test::RecordingShell shell;
  const struct {
    const char* url;
    bool launched;
  } cases[] = {
      {"http://h/", true},
      {"HTTPS://h/", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://h/", false},
      {"h/no-scheme", false},
      {"", false},
      {" http://h/", false},
  };
  for (bool launch_url : {true, false}) {
    browser.set_browser_path("/opt/browser");
    browser.set_launch_url(launch_url);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.url << (launch_url ? " url" : " program"));
      shell.calls.clear();
      // Success is reported as an empty string, so this starting text reveals a callback that
      // never ran. The check below also relies on the callback running before Launch returns.
      std::string failure = "(no answer)";
      browser.Launch(c.url, shell, [&](const std::string& text) { failure = text; });
      EXPECT_EQ(shell.calls.size(), c.launched ? 1u : 0u);
      if (c.launched) {
        EXPECT_EQ(failure, "");
      } else {
        // The rest of the message depends on the URL; the full wording is checked once after the
        // loops.
        EXPECT_THAT(failure, testing::StartsWith("Pagewarden opens only http:// and https:// "
                                                 "pages, and "));
      }
    }
  }
  std::string failure;
  browser.Launch("javascript:x", shell, [&](const std::string& text) { failure = text; });
  EXPECT_EQ(failure,
            "Pagewarden opens only http:// and https:// pages, and javascript:x is not one");
}

}  // namespace
}  // namespace pw
