#include "document/browser_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/pages_document.h"
#include "platform/posix_shell.h"
#include "platform/settings.h"
#include "support/test_util.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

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
    platform::MemorySettings settings;
    if (c.browser) settings.SetString("Settings", "WebBrowser", c.browser);
    if (c.launch_url) settings.SetInt("Settings", "LaunchURL", *c.launch_url);
    CBrowserSettings browser(settings);
    EXPECT_EQ(browser.launch_url(), c.expect_launch_url);
    EXPECT_EQ(browser.browser_path(), c.browser ? c.browser : "");
  }
}

TEST(BrowserSettings, SaveWritesBothValues) {
  platform::MemorySettings settings;
  {
    CBrowserSettings browser(settings);
    BrowserSettingsValues values{"/opt/b", false};
    browser.LoadFrom(values);
    ASSERT_TRUE(browser.Save());
  }
  EXPECT_EQ(settings.GetString("Settings", "WebBrowser", "?"), "/opt/b");
  EXPECT_EQ(settings.GetInt("Settings", "LaunchURL", -1), 0);
  CBrowserSettings again(settings);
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
    setenv("PATH", (dir_.path() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  void WriteRecorder(const std::string& name) {
    const std::string script =
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")/" +
        name +
        "\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
        "mv \"$out.tmp\" \"$out.args\"\n";
    const std::string file = dir_.File(name);
    test::WriteFileBytes(file, std::vector<std::uint8_t>(script.begin(), script.end()));
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }

  // The arguments `name` was started with; empty after 10 s without a start.
  std::vector<std::string> ArgumentsOf(const std::string& name) {
    const std::string file = dir_.File(name + ".args");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);  // a separate process: nothing to wait on but its file
    std::vector<std::string> arguments;
    if (!std::filesystem::exists(file)) return arguments;
    const auto bytes = test::ReadFileBytes(file);
    std::string current;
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

  test::TempDir dir_;
  std::string saved_path_;
  platform::PosixShell shell_;
};

constexpr const char* kAwkwardUrl = "http://h/a b?q=\"x\" 'y';rm -rf ~;$(id)`id`&z=1|cat";

TEST_F(LaunchTest, LaunchUrlModeHandsTheUrlToXdgOpen) {
  platform::MemorySettings settings;
  CBrowserSettings browser(settings);
  ASSERT_TRUE(browser.Launch(kAwkwardUrl, shell_));
  EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(kAwkwardUrl));
}

TEST_F(LaunchTest, LaunchProgramModeStartsTheBrowserWithTheUrlAlone) {
  platform::MemorySettings settings;
  settings.SetString("Settings", "WebBrowser", dir_.File("browser"));
  settings.SetInt("Settings", "LaunchURL", 0);
  CBrowserSettings browser(settings);
  ASSERT_TRUE(browser.Launch(kAwkwardUrl, shell_));
  EXPECT_THAT(ArgumentsOf("browser"), ElementsAre(kAwkwardUrl));
}

TEST_F(LaunchTest, FailedStartsAreRefusedQuietly) {
  EXPECT_FALSE(shell_.StartProgram(dir_.File("no-such-browser"), "http://h/"));
  EXPECT_FALSE(shell_.StartProgram("", "http://h/"));
  // An argument that a browser would take for an option never reaches it.
  EXPECT_FALSE(shell_.StartProgram(dir_.File("browser"), "--remote-debugging-port=9222"));
  EXPECT_FALSE(shell_.OpenUrl("-h"));
  platform::MemorySettings settings;
  settings.SetString("Settings", "WebBrowser", "");
  settings.SetInt("Settings", "LaunchURL", 0);
  CBrowserSettings browser(settings);
  browser.set_launch_url(false);  // Launch Program mode with no program
  EXPECT_FALSE(browser.Launch("http://h/", shell_));
}

TEST_F(LaunchTest, OpenFileHandsThePathToXdgOpen) {
  ASSERT_TRUE(shell_.OpenFile(dir_.File("local.htm")));
  EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(dir_.File("local.htm")));
}

}  // namespace
}  // namespace pw
