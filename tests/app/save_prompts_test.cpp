// The questions a close or a replacement of the list asks when its save cannot be done, with
// a real list and real files.
#include "app/save_prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Answer = platform::Prompt::Answer;

constexpr char kReadOnlyMessage[] = "The pages list is marked as read-only and cannot be updated.";
constexpr char kWriteErrorMessage[] = "Error writing the pages list.";

std::unique_ptr<PageRecord> Page(const std::string& url) {
  auto page = std::make_unique<PageRecord>();
  page->url = url;
  return page;
}

class SavePromptsTest : public ::testing::Test {
 protected:
  // A pages file in the temporary folder holding pages with these URLs.
  std::string WritePagesFile(const std::string& name, const std::vector<std::string>& urls) {
    PageList writer(settings_, prompt_, queue_);
    for (const auto& url : urls) writer.AddPageRecord(Page(url));
    const std::string path = dir_.File(name);
    EXPECT_TRUE(writer.SaveAs(path));
    return path;
  }

  std::vector<std::string> UrlsIn(const std::string& path) {
    PageList reader(settings_, prompt_, queue_);
    EXPECT_EQ(reader.Open(path), PageList::LoadResult::kLoaded);
    std::vector<std::string> urls;
    for (const auto& page : reader.pages()) urls.push_back(page->url);
    return urls;
  }

  ScanQueue queue_{nullptr};  // nothing here is scanned
  platform::MemorySettings settings_;
  // Asking anything the test did not script fails it.
  test::ScriptedPrompt prompt_{test::ScriptedPrompt::Unscripted::kFail};
  test::TempDir dir_;
  PageList doc_{settings_, prompt_, queue_};
};

TEST_F(SavePromptsTest, ReadOnlyFileAtCloseAsksRetryOrCancel) {
  // Run as root the write itself would succeed, so the mark is read from the mode bits.
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Page("ftp://b"));
  const std::vector<std::uint8_t> before = test::ReadFileBytes(path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // The Save command fails without asking.
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Permission denied");
  EXPECT_TRUE(prompt_.shown.empty());

  // Cancel keeps the list as it is, changes and all: the close must not go on.
  prompt_.script.push_back([] { return Answer::kCancel; });
  EXPECT_FALSE(SaveBeforeClosing(doc_, prompt_));
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(doc_.pages().size(), 2u);
  ASSERT_EQ(prompt_.shown.size(), 1u);
  EXPECT_EQ(prompt_.shown[0].text, kReadOnlyMessage);
  EXPECT_EQ(prompt_.shown[0].icon, platform::Prompt::Icon::kError);
  EXPECT_EQ(prompt_.shown[0].buttons, platform::Prompt::Buttons::kRetryCancel);
  EXPECT_EQ(test::ReadFileBytes(path), before);

  // Retry while it is still read-only asks again; made writable, Retry writes it.
  prompt_.script.push_back([] { return Answer::kRetry; });
  prompt_.script.push_back([&] {
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    return Answer::kRetry;
  });
  EXPECT_TRUE(SaveBeforeClosing(doc_, prompt_));
  EXPECT_THAT(prompt_.Texts(), ElementsAre(kReadOnlyMessage, kReadOnlyMessage, kReadOnlyMessage));
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b"));
}

TEST_F(SavePromptsTest, FileDeletedMeanwhileIsWrittenAgainSilently) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Page("ftp://b"));
  fs::remove(path);

  EXPECT_TRUE(SaveBeforeClosing(doc_, prompt_));
  EXPECT_TRUE(prompt_.shown.empty());
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b"));
}

TEST_F(SavePromptsTest, WriteErrorAtCloseAsksRetryOrCancel) {
  const std::string folder = dir_.File("later");
  const std::string path = folder + "/pages.vgl";
  doc_.StartNew(path);
  doc_.AddPageRecord(Page("ftp://a"));

  // Each failure tells why, then asks.
  const std::string report = "Cannot write the pages file " + path + ": No such file or directory.";
  auto ok = [] { return Answer::kOk; };
  prompt_.script = {ok, [] { return Answer::kRetry; }, ok, [] { return Answer::kCancel; }};
  EXPECT_FALSE(SaveBeforeClosing(doc_, prompt_));  // the close must not go on; the changes stay
  EXPECT_THAT(prompt_.Texts(), ElementsAre(report, kWriteErrorMessage, report, kWriteErrorMessage));
  EXPECT_EQ(prompt_.shown[0].icon, platform::Prompt::Icon::kError);
  EXPECT_EQ(prompt_.shown[0].buttons, platform::Prompt::Buttons::kOk);
  EXPECT_EQ(prompt_.shown[1].icon, platform::Prompt::Icon::kError);
  EXPECT_EQ(prompt_.shown[1].buttons, platform::Prompt::Buttons::kRetryCancel);
  EXPECT_TRUE(doc_.IsModified());

  prompt_.shown.clear();
  prompt_.script = {ok, [&] {
                      fs::create_directory(folder);
                      return Answer::kRetry;
                    }};
  EXPECT_TRUE(SaveBeforeClosing(doc_, prompt_));
  EXPECT_THAT(prompt_.Texts(), ElementsAre(report, kWriteErrorMessage));
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a"));
}

// On a file system mounted read-only, the reason given is the file system's, from the write
// that failed; Cancel keeps the list for a Save As elsewhere, and Retry once the file system
// is writable again writes it.
TEST_F(SavePromptsTest, ReadOnlyFileSystemSaysSoAndCancelKeepsTheList) {
  const std::string source = WritePagesFile("source.vgl", {"ftp://a"});
  test::ReadOnlyMount mount(dir_, "stick", {{"pages.vgl", test::ReadFileBytes(source)}});
  if (!mount.ready()) GTEST_SKIP() << mount.why_not();
  const std::string path = mount.File("pages.vgl");
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Page("ftp://b"));

  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Read-only file system");
  EXPECT_TRUE(prompt_.shown.empty());

  const std::string report = "Cannot write the pages file " + path + ": Read-only file system.";
  auto ok = [] { return Answer::kOk; };
  prompt_.script = {ok, [] { return Answer::kCancel; }};
  EXPECT_FALSE(SaveBeforeClosing(doc_, prompt_));
  EXPECT_THAT(prompt_.Texts(), ElementsAre(report, kWriteErrorMessage));
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a"));

  prompt_.shown.clear();
  prompt_.script = {ok, [&] {
                      EXPECT_TRUE(mount.MakeWritable());
                      return Answer::kRetry;
                    }};
  EXPECT_TRUE(SaveBeforeClosing(doc_, prompt_));
  EXPECT_THAT(prompt_.Texts(), ElementsAre(report, kWriteErrorMessage));
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b"));
  doc_.Close();
}

}  // namespace
}  // namespace pw
