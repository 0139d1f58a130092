// The window's save points write the list in the background: the window goes on while the
// file is written, a failure is told once, and the commands that follow wait for the write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "app/main_window.h"
#include "app_fixture.h"
#include "view/actions.h"
#include "view/await.h"

namespace pw::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using SavePointTest = AppFixture;

std::unique_ptr<PageRecord> Page(const std::string& description) {
  auto page = std::make_unique<PageRecord>();
  page->description = description;
  page->url = "http://example.invalid/" + description;
  page->frequency = kManual;
  return page;
}

std::vector<std::string> DescriptionsIn(const std::string& path) {
  platform::MemorySettings settings;
  ScriptedPrompt prompt;
  ScanQueue queue(nullptr);
  PageList list(settings, prompt, queue);
  EXPECT_EQ(list.Open(path), PageList::LoadResult::kLoaded);
  std::vector<std::string> descriptions;
  for (const auto& page : list.pages()) descriptions.push_back(page->description);
  return descriptions;
}

// A save point (the end of a minimise, a move, a resize) writes the list while the window
// goes on; what changed meanwhile keeps the modified mark in the caption, and Exit during a
// write waits for it and saves the rest.
TEST_F(SavePointTest, WritesInTheBackgroundAndExitWaitsForIt) {
  const std::string list = Path("list.vgl");
  WritePages(list, {"one"});
  DesktopApp& app = Start(list);
  MainWindow& frame = *app.main_window();
  app.document().AddPageRecord(Page("two"));
  emit frame.savePoint();
  EXPECT_TRUE(app.document().IsSaving());
  app.document().AddPageRecord(Page("three"));
  ASSERT_TRUE(Await([&] { return !app.document().IsSaving(); }));
  EXPECT_THAT(DescriptionsIn(list), ElementsAre("one", "two"));
  EXPECT_TRUE(app.document().IsModified());
  QApplication::processEvents();
  EXPECT_TRUE(frame.isWindowModified());

  emit frame.savePoint();
  EXPECT_TRUE(app.document().IsSaving());
  app.document().AddPageRecord(Page("four"));
  frame.actions().Find(kIdAppExit)->trigger();
  EXPECT_FALSE(frame.isVisible());
  EXPECT_THAT(DescriptionsIn(list), ElementsAre("one", "two", "three", "four"));
  EXPECT_TRUE(prompt_.shown.empty());
}

// A save point whose write fails says so once, with the reason, after the write; the next
// save points that fail for the same reason say nothing more, and the Save command says it
// every time. Nothing is lost: once the file can be written, the next save point writes it.
TEST_F(SavePointTest, AFailedSavePointIsToldOnceAndLosesNothing) {
  const std::string list = Path("list.vgl");
  WritePages(list, {"one"});
  DesktopApp& app = Start(list);
  MainWindow& frame = *app.main_window();
  fs::permissions(list, fs::perms::owner_read);
  const std::string told = "Cannot save the pages list to " + list +
                           ": Permission denied. The list stays as it is and is saved at the "
                           "next chance.";
  for (const char* description : {"two", "three"}) {
    app.document().AddPageRecord(Page(description));
    emit frame.savePoint();
    ASSERT_TRUE(Await([&] { return !app.document().IsSaving() && !prompt_.shown.empty(); }));
    QApplication::processEvents();
  }
  EXPECT_THAT(prompt_.Texts(), ElementsAre(told));
  EXPECT_TRUE(app.document().IsModified());
  EXPECT_THAT(DescriptionsIn(list), ElementsAre("one"));

  frame.actions().Find(kIdFileSave)->trigger();
  EXPECT_THAT(prompt_.Texts(), ElementsAre(told, told));

  fs::permissions(list, fs::perms::owner_write, fs::perm_options::add);
  emit frame.savePoint();
  ASSERT_TRUE(Await([&] { return !app.document().IsModified(); }));
  EXPECT_THAT(DescriptionsIn(list), ElementsAre("one", "two", "three"));
  EXPECT_EQ(prompt_.shown.size(), 2u);
}

}  // namespace
}  // namespace pw::test
