#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include "app/recent_files.h"
#include "app_fixture.h"
#include "dialogs/dialog_units.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "view/actions.h"
#include "view/page_list_view.h"

namespace pw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using StartupTest = AppFixture;

std::vector<std::string> Descriptions(PageList& document) {
  std::vector<std::string> texts;
  for (const auto& page : document.pages()) texts.push_back(page->description);
  return texts;
}

// Which pages file a start opens: the argument when it names a file, else "LastDocument",
// else "Pages.VGL" in the current folder, created when missing.
TEST_F(StartupTest, ChoosesThePagesFile) {
  const std::vector<std::uint8_t> not_pages = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  const struct {
    const char* name;
    const char* argument;       // "" for none
    const char* last_document;  // nullptr: no value
    bool default_present;       // a Pages.VGL with the page "default"
    const char* opened;         // the file whose path the list takes
    std::vector<std::string> pages;
    bool reports_failure;
  } cases[] = {
      {"first start creates Pages.VGL", "", nullptr, false, "Pages.VGL", {}, false},
      {"the last document", "", "last.vgl", true, "last.vgl", {"last"}, false},
      {"a deleted last document falls back to Pages.VGL",
       "",
       "gone.vgl",
       true,
       "Pages.VGL",
       {"default"},
       false},
      {"a moved pages file and no Pages.VGL", "", "gone.vgl", false, "Pages.VGL", {}, false},
      {"the argument before the last document",
       "argument.vgl",
       "last.vgl",
       true,
       "argument.vgl",
       {"argument"},
       false},
      {"an argument with blanks is one path",
       "my pages/news list.vgl",
       "last.vgl",
       true,
       "my pages/news list.vgl",
       {"blank"},
       false},
      {"a missing argument", "missing.vgl", "last.vgl", true, "last.vgl", {"last"}, false},
      {"an argument that is not a pages file",
       "picture.gif",
       "last.vgl",
       true,
       "picture.gif",
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    QDir::setCurrent(QString::fromStdString(folder.path()));
    WritePages(folder.File("last.vgl"), {"last"});
    WritePages(folder.File("argument.vgl"), {"argument"});
    std::filesystem::create_directory(folder.File("my pages"));
    WritePages(folder.File("my pages/news list.vgl"), {"blank"});
    WriteFileBytes(folder.File("picture.gif"), not_pages);
    if (c.default_present) WritePages(folder.File("Pages.VGL"), {"default"});
    platform::MemorySettings settings;
    if (c.last_document != nullptr) {
      settings.SetString("Vigilon", "LastDocument", folder.File(c.last_document));
    }
    ScriptedPrompt prompt;
    {
      DesktopApp app(settings, prompt);
      DesktopApp::Options options;
      options.file = c.argument;
      options.register_file_type = false;
      ASSERT_TRUE(app.Start(options));
      const std::string expected = folder.File(c.opened);
      EXPECT_EQ(app.document().path(), expected);
      EXPECT_EQ(Descriptions(app.document()), c.pages);
      EXPECT_EQ(prompt.Texts().size(), c.reports_failure ? 1u : 0u);
      if (c.reports_failure) {
        EXPECT_THAT(prompt.Texts().front(), HasSubstr("picture.gif"));
        EXPECT_THAT(prompt.Texts().front(), HasSubstr("not a pages file"));
        EXPECT_TRUE(app.recent_files().paths().empty());
      } else {
        EXPECT_THAT(app.recent_files().paths(), ElementsAre(expected));
        EXPECT_EQ(settings.GetString("Vigilon/Recent File List", "File1", ""), expected);
      }
      EXPECT_EQ(app.main_window()->windowFilePath().toStdString(), expected);
      EXPECT_FALSE(app.document().IsModified());
    }
    // What was there stays as it was; a new Pages.VGL is the empty list's two bytes.
    EXPECT_EQ(ReadFileBytes(folder.File("picture.gif")), not_pages);
    if (!c.default_present && std::string(c.opened) == "Pages.VGL") {
      EXPECT_EQ(Hex(ReadFileBytes(folder.File("Pages.VGL"))), "00 00");
    }
  }
  QDir::setCurrent(QString::fromStdString(folder_.path()));
}

// A Pages.VGL that cannot be read (here a folder) is reported and left alone; the empty
// list takes its path and nothing is written there while the list is unchanged.
TEST_F(StartupTest, ReportsAPagesFileThatCannotBeRead) {
  std::filesystem::create_directory(Path("Pages.VGL"));
  DesktopApp& app = Start();
  ASSERT_EQ(prompt_.Texts().size(), 1u);
  EXPECT_THAT(prompt_.Texts().front(), HasSubstr(Path("Pages.VGL")));
  EXPECT_EQ(app.document().path(), Path("Pages.VGL"));
  app.main_window()->close();
  EXPECT_TRUE(std::filesystem::is_directory(Path("Pages.VGL")));
}

// The open file is locked for as long as it is open in the window: a program that would
// change it finds it busy. The lock moves with File Open and goes with the window.
TEST_F(StartupTest, HoldsTheOpenFilesLock) {
  WritePages(Path("first.vgl"), {"one"});
  WritePages(Path("second.vgl"), {"two"});
  DesktopApp& app = Start(Path("first.vgl"));
  auto busy = [](const std::string& path) {
    platform::FileLock probe;
    return probe.Lock(path, std::chrono::milliseconds(0)) == platform::FileLock::Result::kBusy;
  };
  EXPECT_TRUE(busy(Path("first.vgl")));
  EXPECT_FALSE(busy(Path("second.vgl")));
  ASSERT_TRUE(app.OpenDocumentFile(Path("second.vgl")));
  EXPECT_FALSE(busy(Path("first.vgl")));
  EXPECT_TRUE(busy(Path("second.vgl")));

  // A file another program holds is not opened; the list open stays as it is.
  platform::FileLock other;
  ASSERT_EQ(other.Lock(Path("first.vgl"), std::chrono::milliseconds(0)),
            platform::FileLock::Result::kLocked);
  EXPECT_FALSE(app.OpenDocumentFile(Path("first.vgl")));
  EXPECT_THAT(prompt_.Texts().back(), HasSubstr("in use by"));
  EXPECT_EQ(app.document().path(), Path("second.vgl"));
  EXPECT_EQ(app.document().pages().size(), 1u);
  other.Unlock();

  app.main_window()->close();
  EXPECT_FALSE(busy(Path("second.vgl")));
}

// File New asks for a file in "Create new file", starts an empty list there and writes it
// at once; it enters the recent files, which keep four, most recent first.
TEST_F(StartupTest, FileNewAndTheRecentFiles) {
  WritePages(Path("first.vgl"), {"one"});
  DesktopApp& app = Start(Path("first.vgl"));
  QString title;
  QStringList filters;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    filters = dialog->nameFilters();
    dialog->selectFile(QString::fromStdString(Path("second")));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  app.main_window()->actions().Find(kIdFileNew)->trigger();
  EXPECT_EQ(title, "Create new file");
  EXPECT_EQ(filters, (QStringList{"Vigilon Files (*.vgl)", "All Files (*)"}));
  EXPECT_EQ(app.document().path(), Path("second.vgl"));
  EXPECT_TRUE(app.document().pages().empty());
  EXPECT_EQ(Hex(ReadFileBytes(Path("second.vgl"))), "00 00");
  EXPECT_EQ(Hex(ReadFileBytes(Path("first.vgl"))).substr(0, 5), "01 00");  // left as it was

  for (const char* name : {"c.vgl", "d.vgl", "e.vgl"}) {
    WritePages(Path(name), {name});
    ASSERT_TRUE(app.OpenDocumentFile(Path(name)));
  }
  EXPECT_THAT(app.recent_files().paths(),
              ElementsAre(Path("e.vgl"), Path("d.vgl"), Path("c.vgl"), Path("second.vgl")));
  ActionCollection& actions = app.main_window()->actions();
  EXPECT_EQ(actions.Find(kIdFileMru1)->text(), "&1 e.vgl");  // in the current folder: the name
  EXPECT_EQ(actions.Find(kIdFileMru1 + 3)->text(), "&4 second.vgl");

  // The oldest is opened again from the menu and comes first.
  actions.Find(kIdFileMru1 + 3)->trigger();
  EXPECT_EQ(app.document().path(), Path("second.vgl"));
  EXPECT_EQ(app.recent_files().paths().front(), Path("second.vgl"));

  // A recent file that is gone is reported and leaves the list.
  std::filesystem::remove(Path("d.vgl"));
  const int index = 2;
  ASSERT_EQ(app.recent_files().paths()[index], Path("d.vgl"));
  actions.Find(kIdFileMru1 + index)->trigger();
  EXPECT_THAT(prompt_.Texts().back(), HasSubstr("d.vgl"));
  EXPECT_THAT(app.recent_files().paths(),
              ElementsAre(Path("second.vgl"), Path("e.vgl"), Path("c.vgl")));
  EXPECT_EQ(settings_.GetString("Vigilon/Recent File List", "File4", "none"), "");
}

// The file dialogs of New, Open and Save As fit the size, type and date of each file
// whole, and leave the rest of their width to the names.
TEST_F(StartupTest, FileDialogsShowTheirColumnsWhole) {
  DesktopApp& app = Start();
  for (int id : {kIdFileNew, kIdFileOpen, kIdFileSaveAs}) {
    SCOPED_TRACE(id);
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      shown = true;
      EXPECT_GE(dialog->width(), DialogUnitsToPixels(dialog->font(), 380, 210).width());
      auto* details = dialog->findChild<QTreeView*>("treeView");
      ASSERT_NE(details, nullptr);
      const QHeaderView* header = details->header();
      EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
      for (int column = 1; column < header->count(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::ResizeToContents);
      }
      dialog->reject();
    });
    app.main_window()->actions().Find(id)->trigger();
    EXPECT_TRUE(shown);
  }
}

TEST(RecentFileNames, ShortenedToThirtyCharacters) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"/home/ann/Pages.VGL", "/home/ann/Pages.VGL"},
      {"/home/ann/Documents/watching/news/Pages.VGL", "/home/.../news/Pages.VGL"},
      {"/home/ann/Documents/watching/newspapers/x.vgl", "/home/.../newspapers/x.vgl"},
      {"/a/very-long-first-folder-name/b/Pages.VGL", "/a/.../b/Pages.VGL"},
      {"/very-long-first-folder-name/b/Pages.VGL", ".../b/Pages.VGL"},
      {"/home/ann/a-name-much-longer-than-thirty-characters.vgl", "a-name-much-longer-than-thi..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const QString shown = AbbreviatePath(c.path, RecentFileList::kDisplayLength);
    EXPECT_EQ(shown.toStdString(), c.shown);
    EXPECT_LE(shown.size(), 30);
  }
}

// --minimized without a tray to hide in: the window starts minimised, not hidden.
TEST_F(StartupTest, MinimizedWithoutATrayStartsMinimised) {
  DesktopApp& app = Start("", /*minimized=*/true);
  ASSERT_FALSE(app.new_shell());  // the offscreen platform has no tray
  EXPECT_FALSE(app.start_hidden());
  EXPECT_TRUE(app.main_window()->isMinimized());
}

// Exit saves a changed list, records the last document, the recent files, the window's
// placement and the view's layout, and ends the event loop.
TEST_F(StartupTest, ExitSavesAndRecords) {
  WritePages(Path("list.vgl"), {"one"});
  DesktopApp& app = Start(Path("list.vgl"));
  app.document().AddPageRecord(std::make_unique<PageRecord>());
  QApplication::processEvents();
  EXPECT_TRUE(app.main_window()->isWindowModified());
  app.main_window()->actions().Find(kIdAppExit)->trigger();
  EXPECT_FALSE(app.main_window()->isVisible());
  ScanQueue reread_queue(nullptr);
  PageList reread(settings_, prompt_, reread_queue);
  ASSERT_EQ(reread.Open(Path("list.vgl")), PageList::LoadResult::kLoaded);
  EXPECT_EQ(reread.pages().size(), 2u);
  EXPECT_EQ(settings_.GetString("Vigilon", "LastDocument", ""), Path("list.vgl"));
  EXPECT_NE(settings_.GetString("Vigilon", "WindowPos", ""), "");
  app_.reset();
  EXPECT_EQ(settings_.GetInt("Vigilon", "DetailView", -1), 0);
  EXPECT_EQ(settings_.GetInt("Vigilon", "ShowOnlyNew", -1), 0);
}

// A close, or an open of another file, whose save fails and is cancelled keeps the window
// open with the list as it is, so that it can be saved elsewhere; once the file can be
// written, Exit saves and closes.
TEST_F(StartupTest, ACancelledFailedSaveKeepsTheWindowAndTheList) {
  for (bool file_system : {false, true}) {
    SCOPED_TRACE(file_system ? "read-only file system" : "file marked read-only");
    TempDir dir;
    WritePages(dir.File("source.vgl"), {"one"});
    std::unique_ptr<ReadOnlyMount> mount;
    std::string path = dir.File("list.vgl");
    if (file_system) {
      mount = std::make_unique<ReadOnlyMount>(
          dir, "stick",
          std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
              {"list.vgl", ReadFileBytes(dir.File("source.vgl"))}});
      if (!mount->ready()) GTEST_SKIP() << mount->why_not();
      path = mount->File("list.vgl");
    } else {
      std::filesystem::copy_file(dir.File("source.vgl"), path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    }
    WritePages(Path("other.vgl"), {"other"});
    DesktopApp& app = Start(path);
    bool closed = false;
    QObject::connect(&app, &DesktopApp::closed, [&closed] { closed = true; });
    app.document().AddPageRecord(std::make_unique<PageRecord>());
    prompt_.shown.clear();

    app.main_window()->actions().Find(kIdAppExit)->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(app.main_window()->isVisible());
    EXPECT_FALSE(closed);
    EXPECT_EQ(app.document().pages().size(), 2u);
    EXPECT_TRUE(app.document().IsModified());
    if (file_system) {
      EXPECT_THAT(prompt_.Texts(), testing::ElementsAre("Cannot write the pages file " + path +
                                                            ": Read-only file system.",
                                                        "Error writing the pages list."));
    } else {
      EXPECT_THAT(
          prompt_.Texts(),
          testing::ElementsAre("The pages list is marked as read-only and cannot be updated."));
    }

    EXPECT_FALSE(app.OpenDocumentFile(Path("other.vgl")));
    EXPECT_EQ(app.document().path(), path);
    EXPECT_EQ(app.document().pages().size(), 2u);

    if (file_system) {
      ASSERT_TRUE(mount->MakeWritable());
    } else {
      std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
    app.main_window()->actions().Find(kIdAppExit)->trigger();
    EXPECT_FALSE(app.main_window()->isVisible());
    EXPECT_TRUE(closed);
    app_.reset();
    ScanQueue reread_queue(nullptr);
    PageList reread(settings_, prompt_, reread_queue);
    ASSERT_EQ(reread.Open(path), PageList::LoadResult::kLoaded);
    EXPECT_EQ(reread.pages().size(), 2u);
    reread.Close();
  }
}

// A second start's file is opened as File Open does, once no dialog is open.
TEST_F(StartupTest, OpenRequestWaitsForAnOpenDialog) {
  WritePages(Path("first.vgl"), {"one"});
  WritePages(Path("second.vgl"), {"two"});
  DesktopApp& app = Start(Path("first.vgl"));
  QDialog dialog(app.main_window());
  dialog.setModal(true);
  dialog.show();
  app.OnOpenRequest(QString::fromStdString(Path("second.vgl")), true);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(app.document().path(), Path("first.vgl"));
  dialog.close();
  ASSERT_TRUE(Await([&] { return app.document().path() == Path("second.vgl"); }));
  EXPECT_TRUE(app.main_window()->isVisible());
}

}  // namespace
}  // namespace pw::test
