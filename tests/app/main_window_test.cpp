#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "app/window_placement.h"
#include "app_fixture.h"
#include "compare/watch_rules.h"
#include "history/version_store.h"
#include "model/unavailable_reason.h"
#include "scan/page_check.h"
#include "scan/version_keeper.h"
#include "support/test_http_server.h"
#include "view/actions.h"
#include "view/change_summaries.h"
#include "view/icons.h"
#include "view/page_list_model.h"
#include "view/page_list_view.h"

namespace pw::test {
namespace {

// Holds the history's users' lock as another program checking the history does, until End.
class HistoryCheckedElsewhere {
 public:
  explicit HistoryCheckedElsewhere(const std::string& history_path)
      : fd_(::open((history_path + "-users").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
  }
  ~HistoryCheckedElsewhere() { End(); }
  HistoryCheckedElsewhere(const HistoryCheckedElsewhere&) = delete;
  HistoryCheckedElsewhere& operator=(const HistoryCheckedElsewhere&) = delete;
  bool held() const { return held_; }
  void End() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
  bool held_ = false;
};

using ::testing::ElementsAreArray;

using MainWindowTest = AppFixture;

// The item of `menu` whose text is `text` exactly, or null.
QAction* Item(const QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator() && action->isVisible() && action->text() == text) return action;
  }
  return nullptr;
}

// The menu a person reaches by this path of menu titles from the menu bar, or null.
QMenu* MenuAt(const MainWindow& frame, const std::vector<QString>& path) {
  QMenu* menu = nullptr;
  for (const QString& title : path) {
    QAction* entry = nullptr;
    if (menu == nullptr) {
      for (QAction* action : frame.menuBar()->actions()) {
        if (action->text() == title) entry = action;
      }
    } else {
      entry = Item(menu, title);
    }
    if (entry == nullptr || entry->menu() == nullptr) return nullptr;
    menu = entry->menu();
  }
  return menu;
}

// The letter a person types for the item, underlined in its text, or 0 when it has none.
QChar Mnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&' && text[i + 1] != '&') return text[i + 1].toLower();
    if (text[i] == '&') ++i;
  }
  return QChar();
}

// The commands a person looks for in a fresh window, in the menus they belong to, with the
// program's own texts, the keys the menu shows beside them and whether they can be chosen
// yet; the view options carry their check marks. Within a menu no two items share a letter.
TEST_F(MainWindowTest, MenusHoldTheCommandsAPersonLooksFor) {
  DesktopApp& app = Start();
  const MainWindow& frame = *app.main_window();
  std::vector<QString> titles;
  for (const QAction* menu : frame.menuBar()->actions()) titles.push_back(menu->text());
  EXPECT_THAT(titles, ElementsAreArray({"&File", "&Edit", "&View", "&Tools", "&Help"}));

  enum Check { kPlain, kChecked, kUnchecked };
  const struct {
    std::vector<QString> menu;
    const char* item;
    const char* keys;
    bool enabled;
    Check check;
  } cases[] = {
      {{"&File"}, "&New", "", true, kPlain},
      {{"&File"}, "&Open...", "", true, kPlain},
      {{"&File"}, "&Save As...", "", true, kPlain},
      {{"&File", "&Import"}, "&Netscape Bookmarks File", "", true, kPlain},
      {{"&File"}, "&1 Pages.VGL", "", true, kPlain},
      {{"&File"}, "E&xit", "", true, kPlain},
      {{"&Edit"}, "Cu&t", "Ctrl+X", false, kPlain},
      {{"&Edit"}, "&Copy", "Ctrl+C", false, kPlain},
      {{"&Edit"}, "&Paste", "Ctrl+V", true, kPlain},
      {{"&Edit"}, "&Delete", "Del", false, kPlain},
      {{"&Edit"}, "&Add Page...", "Ins", true, kPlain},
      {{"&Edit"}, "Mark All Pages as Seen", "", false, kPlain},
      {{"&Edit"}, "What C&hanged...", "Ctrl+H", false, kPlain},
      {{"&Edit"}, "Prop&erties...", "Alt+Return", false, kPlain},
      {{"&View"}, "&Status Bar", "", true, kChecked},
      {{"&View"}, "&Large Icons", "", true, kChecked},
      {{"&View"}, "&Details", "", true, kUnchecked},
      {{"&View"}, "&All Pages", "", true, kChecked},
      {{"&View"}, "&Only Updated Pages", "", true, kUnchecked},
      {{"&Tools"}, "Scan Se&lected Now", "", false, kPlain},
      {{"&Tools"}, "&Scan All Now", "", false, kPlain},
      {{"&Tools"}, "&Options...", "", true, kPlain},
      {{"&Help"}, "&Contents", "", true, kPlain},
      {{"&Help"}, "&Using Help", "", true, kPlain},
      {{"&Help"}, "Pagewarden Home Page", "", true, kPlain},
      {{"&Help"}, "&About Pagewarden...", "", true, kPlain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const QMenu* menu = MenuAt(frame, c.menu);
    ASSERT_NE(menu, nullptr);
    const QAction* action = Item(menu, QString::fromUtf8(c.item));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText).toStdString(), c.keys);
    EXPECT_EQ(action->isEnabled(), c.enabled);
    EXPECT_EQ(action->isCheckable(), c.check != kPlain);
    if (c.check != kPlain) {
      EXPECT_EQ(action->isChecked(), c.check == kChecked);
    }
  }

  std::vector<const QMenu*> menus;
  for (const QAction* entry : frame.menuBar()->actions()) menus.push_back(entry->menu());
  for (std::size_t i = 0; i < menus.size(); ++i) {
    SCOPED_TRACE(menus[i]->title().toStdString());
    std::vector<QChar> letters;
    for (const QAction* action : menus[i]->actions()) {
      if (action->menu() != nullptr) menus.push_back(action->menu());
      if (action->isSeparator() || !action->isVisible()) continue;
      const QChar letter = Mnemonic(action->text());
      if (letter.isNull()) continue;
      EXPECT_EQ(std::count(letters.begin(), letters.end(), letter), 0)
          << "&" << QString(letter).toStdString() << " twice";
      letters.push_back(letter);
    }
  }
}

// A person's keys and menu clicks run the commands: Ctrl+C copies the selected page, Del
// deletes it, Ctrl+V brings it back, a click on Details shows the details, and one on Mark
// All Pages as Seen leaves no page changed.
TEST_F(MainWindowTest, KeysAndMenuItemsRunTheirCommands) {
  WritePages(Path("two.vgl"), {"one", "two"}, /*changed=*/true);
  DesktopApp& app = Start(Path("two.vgl"));
  MainWindow& frame = *app.main_window();
  PageList& document = app.document();
  PageListView& view = *app.view();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  view.SelectRow(0);
  QWidget* list = view.CurrentItemView();
  list->setFocus();
  const std::string first_url = view.model().PageAt(0)->url;

  const auto click = [&frame](const std::vector<QString>& path, const char* item) {
    QMenu* menu = MenuAt(frame, path);
    ASSERT_NE(menu, nullptr);
    QAction* action = Item(menu, QString::fromUtf8(item));
    ASSERT_NE(action, nullptr);
    menu->popup(frame.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    EXPECT_FALSE(menu->isVisible());
  };

  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), first_url);

  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_EQ(document.pages().size(), 1u);
  EXPECT_NE(document.pages().front()->url, first_url);

  QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(document.pages().size(), 2u);
  EXPECT_EQ(std::count_if(document.pages().begin(), document.pages().end(),
                          [&](const auto& page) { return page->url == first_url; }),
            1);

  click({"&View"}, "&Details");
  EXPECT_EQ(view.CurrentItemView(), view.details_view());
  EXPECT_TRUE(view.details_view()->isVisible());

  ASSERT_TRUE(std::any_of(document.pages().begin(), document.pages().end(),
                          [](const auto& page) { return page->changed != 0; }));
  click({"&Edit"}, "Mark All Pages as Seen");
  EXPECT_TRUE(std::none_of(document.pages().begin(), document.pages().end(),
                           [](const auto& page) { return page->changed != 0; }));
}

// Every command carries its name, its prompt as its status tip, and its keys; it is found by
// its id and by its name.
TEST_F(MainWindowTest, CommandNamesPromptsAndKeys) {
  DesktopApp& app = Start();
  ActionCollection& actions = app.main_window()->actions();
  // clang-format off
  const struct {
    int id;
    const char* name;
    const char* prompt;
    std::vector<const char*> keys;
  } cases[] = {
      {kIdFileNew, "file.new", "Create an empty list of pages", {}},
      {kIdFileOpen, "file.open", "Open an existing document", {}},
      {kIdFileSaveAs, "file.save-as", "Save the list of pages with a new name", {}},
      {kIdImportBookmarks, "file.import-bookmarks", "Add new items from a Netscape bookmarks file.", {}},
      {kIdFileMru1, "file.recent-1", "Open this document", {}},
      {kIdFileMru4, "file.recent-4", "Open this document", {}},
      {kIdAppExit, "file.exit", "Quit the application; prompts to save documents", {}},
      {kIdEditCut, "edit.cut", "Cut the selection and put it on the Clipboard", {"Ctrl+X", "Shift+Del"}},
      {kIdEditCopy, "edit.copy", "Copy the selection and put it on the Clipboard", {"Ctrl+C", "Ctrl+Ins"}},
      {kIdEditPaste, "edit.paste", "Insert Clipboard contents", {"Ctrl+V", "Shift+Ins"}},
      {kIdEditDelete, "edit.delete", "Delete the current selection", {"Del"}},
      {kIdAddPage, "edit.add-page", "Add a new page to the list of pages to be scanned", {"Ins"}},
      {kIdMarkAllSeen, "edit.mark-all-seen", "Mark all pages as seen", {}},
      {kIdEditProperties, "edit.properties", "Displays the properties of the selected item.", {"Alt+Return", "Alt+Enter"}},
      {kIdViewStatusBar, "view.status-bar", "Show or hide the status bar", {}},
      {kIdViewLargeIcons, "view.large-icons", "Display items by using large icons.", {}},
      {kIdViewDetails, "view.details", "Displays information about each item in the window.", {}},
      {kIdViewAllPages, "view.all-pages", "Show all pages", {}},
      {kIdViewOnlyUpdated, "view.only-updated", "Show only pages whose contents have changed", {}},
      {kIdScanSelected, "tools.scan-selected", "Scan the selected page now", {}},
      {kIdScanAll, "tools.scan-all", "Scan all the pages now", {}},
      {kIdOptions, "tools.options", "Open the program options dialog", {}},
      {kIdHelpContents, "help.contents", "List Help topics", {}},
      {kIdHelpUsing, "help.using-help", "Display instructions about how to use help", {}},
      {kIdHomePage, "help.home-page", "Launches your web browser with the Pagewarden home page", {}},
      {kIdAppAbout, "help.about", "Display program information, version number and copyright", {}},
      {kIdFileSave, "file.save", "", {"Ctrl+S"}},
      {kIdHelp, "help.window", "", {"F1"}},
      {kIdContextHelp, "help.whats-this", "", {"Shift+F1"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QAction* action = actions.Find(c.id);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->objectName(), c.name);
    EXPECT_EQ(actions.Find(QString::fromLatin1(c.name)), action);
    EXPECT_EQ(action->statusTip().toStdString(), c.prompt);
    std::vector<std::string> keys;
    for (const QKeySequence& key : action->shortcuts())
      keys.push_back(key.toString().toStdString());
    EXPECT_EQ(keys, std::vector<std::string>(c.keys.begin(), c.keys.end()));
    EXPECT_EQ(app.main_window()->findChild<QAction*>(c.name), action);
  }
  EXPECT_EQ(actions.Find(QStringLiteral("file.none")), nullptr);
}

// Scan All Now and Mark All Pages as Seen follow what the list holds as it changes, with no
// menu ever opened: a fresh window's keys, menus and assistive technologies find them as
// they are.
TEST_F(MainWindowTest, DocumentCommandsFollowTheListWithoutAMenuOpened) {
  WritePages(Path("changed.vgl"), {"one", "two"}, /*changed=*/true);
  DesktopApp& app = Start(Path("changed.vgl"));
  MainWindow& frame = *app.main_window();
  PageList& document = app.document();
  QAction* scan_all = frame.actions().Find(kIdScanAll);
  QAction* mark_all = frame.actions().Find(kIdMarkAllSeen);
  const auto page = [&document](std::size_t index) {
    return std::next(document.pages().begin(), static_cast<std::ptrdiff_t>(index))->get();
  };
  // What a scan's report does for a page that it found changed.
  const auto turn_changed = [&frame](PageRecord* changed) {
    {
      PageLock lock(changed->mutex());
      changed->changed = 1;
    }
    frame.view()->OnUpdate(ListChange::kPageChanged, changed);
  };
  const struct {
    const char* step;
    std::function<void()> run;
    bool scan_all, mark_all;
  } steps[] = {
      {"a fresh window with two changed pages", [] {}, true, true},
      {"one of them marked seen", [&] { document.MarkPagesAsSeen({page(0)}); }, true, true},
      {"the other marked seen", [&] { document.MarkPagesAsSeen({page(1)}); }, true, false},
      {"a scan turns one changed", [&] { turn_changed(page(1)); }, true, true},
      {"Mark All Pages as Seen", [&] { mark_all->trigger(); }, true, false},
      {"a scan turns one changed again", [&] { turn_changed(page(0)); }, true, true},
      {"the changed page deleted", [&] { document.RemovePage(page(0)); }, true, false},
      {"the last page deleted", [&] { document.RemovePage(page(0)); }, false, false},
      {"a page added", [&] { document.AddPage("added", "http://added.invalid/"); }, true, false},
      {"the list emptied", [&] { document.Clear(); }, false, false},
      {"the changed list opened again",
       [&] { EXPECT_EQ(document.Open(Path("changed.vgl")), PageList::LoadResult::kLoaded); }, true,
       true},
  };
  app.scan_queue().HoldScansForTesting(
      true);  // Scan All Now and Add queue pages, and nothing is fetched
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.run();
    EXPECT_EQ(scan_all->isEnabled(), step.scan_all);
    EXPECT_EQ(mark_all->isEnabled(), step.mark_all);
  }

  // What assistive technologies read of the Tools menu, never opened.
  QMenu* tools = frame.menuBar()->actions()[3]->menu();
  QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(tools);
  ASSERT_NE(menu, nullptr);
  bool found = false;
  for (int i = 0; i < menu->childCount(); ++i) {
    QAccessibleInterface* item = menu->child(i);
    if (item->text(QAccessible::Name).remove('&') != "Scan All Now") continue;
    found = true;
    EXPECT_FALSE(item->state().disabled);
  }
  EXPECT_TRUE(found);

  // Its keys, as a person types them: Alt+T, then S.
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  QTest::keyClick(&frame, Qt::Key_T, Qt::AltModifier);
  ASSERT_TRUE(Await([tools] { return tools->isVisible(); }));
  QTest::keyClick(tools, Qt::Key_S);
  EXPECT_TRUE(app.scan_queue().IsQueued(page(0)));
  EXPECT_TRUE(app.scan_queue().IsQueued(page(1)));
  app.scan_queue().StopAllScans();
  app.scan_queue().HoldScansForTesting(false);
}

// The window opens the history within the limits that Options keeps and gives it to the
// list; a history that cannot be opened is named in the status bar once, and the rest works.
TEST_F(MainWindowTest, TheHistoryWithItsLimitsOrItsTroubleOnce) {
  settings_.SetInt("Settings", "HistoryVersions", 5);
  settings_.SetInt("Settings", "HistoryMegabytes", 7);
  {
    test::ScopedEnv data("XDG_DATA_HOME", Path("data"));
    DesktopApp& app = Start();
    ASSERT_TRUE(Await([&app] { return app.history() != nullptr; }));
    EXPECT_EQ(app.history()->CurrentLimits().versions_per_page, 5);
    EXPECT_EQ(app.history()->CurrentLimits().total_bytes, 7LL << 20);
    EXPECT_EQ(app.main_window()->view()->change_summaries().store(), app.history());
    EXPECT_EQ(app.main_window()->statusBar()->currentMessage(), "");
    app_.reset();
  }
  // A file where the history's folder would go.
  test::WriteFileBytes(Path("not-a-folder"), std::vector<std::uint8_t>{'x'});
  test::ScopedEnv data("XDG_DATA_HOME", Path("not-a-folder"));
  DesktopApp& app = Start();
  ASSERT_TRUE(
      Await([&app] { return !app.main_window()->statusBar()->currentMessage().isEmpty(); }));
  EXPECT_EQ(app.history(), nullptr);
  ASSERT_FALSE(app.history_problem().empty());
  EXPECT_EQ(app.main_window()->statusBar()->currentMessage().toStdString(),
            "History of pages not kept: " + app.history_problem() + ".");
  EXPECT_FALSE(app.main_window()->message_pane()->isVisible()) << "drawn under the message";
  EXPECT_EQ(app.main_window()->view()->change_summaries().store(), nullptr);
  EXPECT_FALSE(app.main_window()->actions().Find(kIdWhatChanged)->isEnabled());
}

// The window comes up and works while the history is still being opened (here another
// program checks it, holding its users' lock): the selected page has no versions yet, and
// a version handed over meanwhile waits. Once open, everything has the history, that version
// is written after the one kept before, and What Changed follows the selected page without
// a new selection.
TEST_F(MainWindowTest, TheWindowWorksWhileTheHistoryOpens) {
  test::ScopedEnv data("XDG_DATA_HOME", Path("data"));
  WritePages(Path("one.vgl"), {"one"});
  const std::string url = "http://example.invalid/one";
  const std::string path = history::DefaultPath();
  {
    history::OpenResult before = history::VersionStore::Open(path);
    ASSERT_NE(before.store, nullptr) << before.reason;
    ASSERT_TRUE(before.store->Add(url, {900, "HTTP/1.0 200 OK", "text/plain", "before"}, {}));
  }
  HistoryCheckedElsewhere check(path);
  ASSERT_TRUE(check.held());

  DesktopApp& app = Start(Path("one.vgl"));
  QSignalSpy opened(&app, &DesktopApp::historyOpened);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.main_window()));
  PageListView& view = *app.view();
  view.SelectRow(0);
  ASSERT_EQ(view.model().PageAt(0)->url, url);
  EXPECT_TRUE(app.versions().Keep(url, 1000, {"HTTP/1.0 200 OK", "text/plain", "kept", false}));
  QApplication::processEvents();
  EXPECT_EQ(opened.count(), 0);
  EXPECT_EQ(app.history(), nullptr);
  EXPECT_EQ(view.change_summaries().store(), nullptr);
  // What Changed opens, saying that the history is being opened (see below).
  EXPECT_TRUE(app.main_window()->actions().Find(kIdWhatChanged)->isEnabled());
  EXPECT_EQ(app.main_window()->statusBar()->currentMessage(), "");

  check.End();  // the other program's check is over
  ASSERT_TRUE(Await([&opened] { return opened.count() == 1; }));
  ASSERT_NE(app.history(), nullptr);
  EXPECT_EQ(app.history_problem(), "");
  EXPECT_EQ(view.change_summaries().store(), app.history());
  EXPECT_EQ(app.versions().store(), app.history());
  EXPECT_TRUE(app.main_window()->actions().Find(kIdWhatChanged)->isEnabled());
  ASSERT_TRUE(Await([&] { return app.history()->Versions(url).size() == 2; }));
  EXPECT_EQ(app.history()->Latest(url)->body, "kept");
}

// What Changed opened while the history is still being opened says so, and shows the page's
// versions once the program has the history.
TEST_F(MainWindowTest, WhatChangedOpenWhileTheHistoryOpensFillsOnceItIs) {
  test::ScopedEnv data("XDG_DATA_HOME", Path("data"));
  WritePages(Path("one.vgl"), {"one"});
  const std::string url = "http://example.invalid/one";
  const std::string path = history::DefaultPath();
  {
    history::OpenResult before = history::VersionStore::Open(path);
    ASSERT_NE(before.store, nullptr) << before.reason;
    ASSERT_TRUE(before.store->Add(url, {900, "HTTP/1.0 200 OK", "text/plain", "alpha beta"}, {}));
    ASSERT_TRUE(before.store->Add(url, {960, "HTTP/1.0 200 OK", "text/plain", "alpha gamma"}, {}));
  }
  HistoryCheckedElsewhere check(path);
  ASSERT_TRUE(check.held());

  DesktopApp& app = Start(Path("one.vgl"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.main_window()));
  app.view()->SelectRow(0);
  QAction* what_changed = app.main_window()->actions().Find(kIdWhatChanged);
  ASSERT_TRUE(what_changed->isEnabled());
  what_changed->trigger();
  QWidget* window = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle().startsWith("What Changed")) window = top;
  }
  ASSERT_NE(window, nullptr);
  auto* note = window->findChild<QLabel*>("note");
  auto* versions = window->findChild<QTreeWidget*>("versions");
  ASSERT_NE(note, nullptr);
  ASSERT_NE(versions, nullptr);
  EXPECT_THAT(note->text().toStdString(), ::testing::HasSubstr("being opened"));
  EXPECT_EQ(versions->topLevelItemCount(), 0);

  check.End();  // the other program's check is over
  ASSERT_TRUE(Await([&] { return versions->topLevelItemCount() == 2; }));
  ASSERT_TRUE(Await([&] { return note->text().startsWith("Compared with"); }));
  EXPECT_TRUE(what_changed->isEnabled());  // the page has versions
}

// Web Site Properties opened while the history is still being opened (another program holds
// its users' lock): the Filter page says so, takes the history up once the program has it,
// and keeps the rules typed then.
TEST_F(MainWindowTest, ASheetOpenWhileTheHistoryOpensTakesItUp) {
  test::ScopedEnv data("XDG_DATA_HOME", Path("data"));
  WritePages(Path("one.vgl"), {"one"});
  const std::string url = "http://example.invalid/one";
  const std::string path = history::DefaultPath();
  ASSERT_NE(history::VersionStore::Open(path).store, nullptr);
  HistoryCheckedElsewhere check(path);
  ASSERT_TRUE(check.held());

  DesktopApp& app = Start(Path("one.vgl"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.main_window()));
  app.view()->SelectRow(0);
  bool answered = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(Await([] { return QApplication::activeModalWidget() != nullptr; }));
    QWidget* sheet = QApplication::activeModalWidget();
    answered = true;
    sheet->findChild<QTabWidget*>()->setCurrentIndex(3);
    auto* problem = sheet->findChild<QLabel*>("storeProblem");
    auto* selector = sheet->findChild<QLineEdit*>("selector");
    auto* kind = sheet->findChild<QComboBox*>("watchKind");
    ASSERT_NE(problem, nullptr);
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(kind, nullptr);
    EXPECT_THAT(problem->text().toStdString(), ::testing::HasSubstr("being opened"));
    EXPECT_FALSE(kind->isEnabled());
    check.End();  // the other program's check is over
    EXPECT_TRUE(Await([&] { return kind->isEnabled(); }));
    EXPECT_FALSE(problem->isVisible());
    kind->setCurrentIndex(1);
    QTest::keyClicks(selector, "#price");
    sheet->findChild<QPushButton*>("ok")->click();
  });
  app.main_window()->actions().Find(kIdEditProperties)->trigger();
  EXPECT_TRUE(answered);
  ASSERT_NE(app.history(), nullptr);
  const std::optional<std::string> rules = app.history()->Rules(url);
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(compare::ParseRules(*rules).selector, "#price");
}

// Pane 0 shows the prompts and otherwise "For Help, press F1"; pane 1 is 140 pixels wide, or
// wider where the font needs it for a long list's count, and shows the count of open
// connections from the start, in the words of the scan queue's reports.
TEST_F(MainWindowTest, StatusBar) {
  DesktopApp& app = Start();
  MainWindow& frame = *app.main_window();
  EXPECT_EQ(frame.message_pane()->text(), "For Help, press F1");
  EXPECT_EQ(frame.connections_pane()->text(), "0 open connections.");
  const QLabel& pane = *frame.connections_pane();
  EXPECT_GE(pane.width(), 140);
  EXPECT_LE(pane.fontMetrics().horizontalAdvance(MainWindow::kWidestCount),
            pane.contentsRect().width());
  frame.OnOpenConnections(3);
  EXPECT_EQ(frame.connections_pane()->text(), "3 open connections.");
  // Within a frame of that change the pane keeps its text; the latest comes once it is over.
  frame.OnOpenConnections(4);
  frame.OnOpenConnections(0);
  EXPECT_EQ(frame.connections_pane()->text(), "3 open connections.");
  ASSERT_TRUE(Await([&] { return frame.connections_pane()->text() == "0 open connections."; }));

  QAction* status_bar = frame.actions().Find(kIdViewStatusBar);
  status_bar->trigger();
  EXPECT_FALSE(frame.statusBar()->isVisible());
  status_bar->trigger();
  EXPECT_TRUE(frame.statusBar()->isVisible());
}

// While an unavailable page's row is current, the status bar says why; then the prompt again.
TEST_F(MainWindowTest, StatusBarSaysWhyTheCurrentPageIsUnavailable) {
  DesktopApp& app = Start();
  MainWindow& frame = *app.main_window();
  for (const char* url : {"http://a.example/", "http://b.example/"}) {
    auto page = std::make_unique<PageRecord>();
    page->frequency = kManual;
    page->url = url;
    page->description = url;
    page->unavailable_reason = UnavailableReason::kProxyRefused;
    if (std::string(url) == "http://b.example/") page->header = "HTTP/1.0 200 OK\r\n";
    app.document().AddPageRecord(std::move(page));
  }
  QTreeView* list = app.view()->details_view();
  const PageListModel& model = app.view()->model();
  list->selectionModel()->setCurrentIndex(model.index(0, 0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(frame.message_pane()->text(), "Unavailable: proxy refused the connection");
  // A menu's prompt shows over it for a while; after it the reason is there again.
  frame.statusBar()->showMessage("Scans every page now");
  frame.statusBar()->clearMessage();
  EXPECT_TRUE(frame.message_pane()->isVisible());
  EXPECT_EQ(frame.message_pane()->text(), "Unavailable: proxy refused the connection");
  list->selectionModel()->setCurrentIndex(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(frame.message_pane()->text(), "For Help, press F1");
}

// The tray icon switches only when the count moves between zero and non-zero: 0, 3, 5, 0
// switches twice.
TEST_F(MainWindowTest, TrayIconSwitchesBetweenZeroAndNonZero) {
  DesktopApp& app = Start();
  MainWindow& frame = *app.main_window();
  QSystemTrayIcon* tray = frame.tray_icon();
  EXPECT_EQ(tray->toolTip(), "Pagewarden");
  qint64 shown = tray->icon().cacheKey();
  EXPECT_EQ(shown, ProgramIcon().cacheKey());
  int switches = 0;
  for (int count : {0, 3, 5, 0}) {
    frame.OnChangedCount(count);
    if (tray->icon().cacheKey() != shown) ++switches;
    shown = tray->icon().cacheKey();
    EXPECT_EQ(frame.changed_icon(), count != 0);
  }
  EXPECT_EQ(switches, 2);
  EXPECT_EQ(tray->toolTip(), "Pagewarden");
}

// A click on the tray icon brings the window back: a double-click, and a Trigger, which
// is all that a StatusNotifierItem tray ever sends. The context click does nothing.
TEST_F(MainWindowTest, TrayClicksRestoreTheWindow) {
  DesktopApp& app = Start();
  MainWindow& frame = *app.main_window();
  for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Trigger}) {
    frame.hide();
    emit frame.tray_icon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(frame.isVisible());
    emit frame.tray_icon()->activated(reason);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.isMinimized());
  }
}

TEST(ChangedPagesNotice, NamesTwoPagesAtMost) {
  EXPECT_EQ(MainWindow::ChangedPagesText({"Morning news"}), "1 page changed: Morning news");
  EXPECT_EQ(MainWindow::ChangedPagesText({"Morning news", "Weather"}),
            "2 pages changed: Morning news, Weather");
  EXPECT_EQ(MainWindow::ChangedPagesText({"Morning news", "Weather", "Old blog"}),
            "3 pages changed: Morning news, Weather, ...");
  EXPECT_EQ(MainWindow::ChangedPagesText({""}), "1 page changed: (no description)");
}

TEST(WindowPos, ParsesTenNumbersOnly) {
  WindowPlacement placement;
  ASSERT_TRUE(ParseWindowPos("2,3,-1,-1,-4,-4,10,20,610,420", &placement));
  EXPECT_EQ(placement.flags, 2u);
  EXPECT_EQ(placement.show, 3u);
  EXPECT_EQ(placement.max_x, -4);
  EXPECT_EQ(placement.left, 10);
  EXPECT_EQ(placement.top, 20);
  EXPECT_EQ(placement.right, 610);
  EXPECT_EQ(placement.bottom, 420);
  EXPECT_EQ(FormatWindowPos(placement), "2,3,-1,-1,-4,-4,10,20,610,420");
  for (const char* bad : {"", "0,1,-1,-1,-1,-1,10,20,610", "0,1,-1,-1,-1,-1,10,20,610,x", "nothing",
                          "0;1;-1;-1;-1;-1;10;20;610;420"}) {
    SCOPED_TRACE(bad);
    WindowPlacement untouched;
    untouched.left = 77;
    EXPECT_FALSE(ParseWindowPos(bad, &untouched));
    EXPECT_EQ(untouched.left, 77);
  }
}

// A saved show state 3 with the normal rectangle 10, 20, 610, 420 starts a 600 by 400
// window at (10, 20), maximised; closing writes the flags, the state and that rectangle.
TEST_F(MainWindowTest, WindowPosRestoredAndWritten) {
  settings_.SetString("Vigilon", "WindowPos", "0,3,-1,-1,-1,-1,10,20,610,420");
  DesktopApp& app = Start();
  MainWindow& frame = *app.main_window();
  EXPECT_EQ(frame.normal_rect(), QRect(10, 20, 600, 400));
  EXPECT_TRUE(frame.isMaximized());
  frame.close();
  EXPECT_EQ(settings_.GetString("Vigilon", "WindowPos", ""), "2,3,-1,-1,-1,-1,10,20,610,420");
}

TEST_F(MainWindowTest, WindowPosIgnoredOrMovedOnScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* saved;
    bool kept;
  } cases[] = {{"0,1,-1,-1,-1,-1,30,40,430,340", true},
               {"0,1,-1,-1,-1,-1,30,40,430", false},             // nine numbers: ignored
               {"0,1,-1,-1,-1,-1,9000,9000,9400,9300", false}};  // off every screen
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    settings_.SetString("Vigilon", "WindowPos", c.saved);
    DesktopApp& app = Start();
    MainWindow& frame = *app.main_window();
    EXPECT_FALSE(frame.isMaximized());
    if (c.kept) {
      EXPECT_EQ(frame.pos(), QPoint(30, 40));
      EXPECT_EQ(frame.size(), QSize(400, 300));
    } else {
      EXPECT_TRUE(screen.intersects(frame.frameGeometry())) << frame.x() << "," << frame.y();
    }
    frame.close();
    WindowPlacement written;
    ASSERT_TRUE(ParseWindowPos(settings_.GetString("Vigilon", "WindowPos", ""), &written));
    EXPECT_EQ(written.show, 1u);
    EXPECT_EQ(written.flags, 0u);
    app_.reset();
  }
}

// The end of a move is a save point: a changed list is written then, an unchanged one not.
TEST_F(MainWindowTest, MoveEndIsASavePoint) {
  WritePages(Path("list.vgl"), {"one"});
  DesktopApp& app = Start(Path("list.vgl"));
  MainWindow& frame = *app.main_window();
  ASSERT_TRUE(Await([&] { return frame.placed(); }));
  QSignalSpy save_points(&frame, &MainWindow::savePoint);
  const std::vector<std::uint8_t> before = ReadFileBytes(Path("list.vgl"));

  frame.move(frame.pos() + QPoint(15, 10));
  ASSERT_TRUE(Await([&] { return !save_points.isEmpty(); }));
  EXPECT_EQ(ReadFileBytes(Path("list.vgl")), before);

  app.document().AddPageRecord(std::make_unique<PageRecord>());
  QApplication::processEvents();
  EXPECT_TRUE(frame.isWindowModified());
  save_points.clear();
  frame.move(frame.pos() + QPoint(15, 10));
  ASSERT_TRUE(Await([&] { return !save_points.isEmpty(); }));
  // Written in the background, while the window goes on.
  ASSERT_TRUE(Await([&] { return !app.document().IsSaving(); }));
  EXPECT_NE(ReadFileBytes(Path("list.vgl")), before);
  EXPECT_FALSE(app.document().IsModified());
  EXPECT_FALSE(frame.isWindowModified());
}

// The start queues the due pages, which changes the list; the start's show and the window
// manager's placement of the window (a move and a resize as the window appears) write
// nothing, however the window starts. Once it is placed, the user's move and minimise
// write the list.
TEST_F(MainWindowTest, PlacementAtTheStartIsNoSavePoint) {
  TestHttpServer server;
  server.SetDefaultMode(TestHttpServer::Mode::kHold);  // the page stays queued
  const std::string list = Path("due.vgl");
  {
    platform::MemorySettings settings;
    ScriptedPrompt prompt;
    ScanQueue queue(nullptr);
    PageList document(settings, prompt, queue);
    auto page = std::make_unique<PageRecord>();
    page->url = server.Url("/due");
    page->frequency = kHourly;  // never scanned: due at once
    document.AddPageRecord(std::move(page));
    ASSERT_TRUE(document.SaveAs(list));
  }
  const std::vector<std::uint8_t> before = ReadFileBytes(list);
  const struct {
    const char* window_pos;  // "" for none
    bool minimized;
  } starts[] = {{"", false},
                {"0,3,-1,-1,-1,-1,10,20,610,420", false},  // maximised
                {"0,1,-1,-1,-1,-1,30,40,430,340", true}};
  for (const auto& start : starts) {
    SCOPED_TRACE(testing::Message() << start.window_pos << (start.minimized ? " minimised" : ""));
    settings_.SetString("Vigilon", "WindowPos", start.window_pos);
    DesktopApp& app = Start(list, start.minimized);
    MainWindow& frame = *app.main_window();
    QSignalSpy save_points(&frame, &MainWindow::savePoint);
    ASSERT_TRUE(Await([&] { return app.document().IsModified(); }));
    if (!start.minimized) {
      frame.move(frame.pos() + QPoint(4, 22));  // as a window manager puts the frame around it
      frame.resize(frame.size() - QSize(0, 22));
    }
    ASSERT_TRUE(Await([&] { return frame.placed(); }));
    QApplication::processEvents();
    EXPECT_TRUE(save_points.isEmpty());
    EXPECT_TRUE(app.document().IsModified());
    app_.reset();
  }

  DesktopApp& app = Start(list);
  MainWindow& frame = *app.main_window();
  ASSERT_TRUE(Await([&] { return app.document().IsModified() && frame.placed(); }));
  frame.move(frame.pos() + QPoint(30, 30));
  ASSERT_TRUE(Await([&] { return !app.document().IsModified(); }));
  EXPECT_FALSE(frame.isWindowModified());

  app.document().RenamePage(*app.document().pages().front(), "renamed");
  frame.showMinimized();
  ASSERT_TRUE(Await([&] { return !app.document().IsModified(); }));
  EXPECT_NE(ReadFileBytes(list), before);
}

// Without a tray, minimising minimises; the restore is a save point as well.
TEST_F(MainWindowTest, MinimiseWithoutATray) {
  DesktopApp& app = Start();
  MainWindow& frame = *app.main_window();
  QSignalSpy save_points(&frame, &MainWindow::savePoint);
  frame.showMinimized();
  ASSERT_TRUE(Await([&] { return !save_points.isEmpty(); }));
  EXPECT_TRUE(frame.isVisible());
  EXPECT_TRUE(frame.isMinimized());
  frame.RestoreFromTray();
  EXPECT_FALSE(frame.isMinimized());
}

}  // namespace
}  // namespace pw::test
