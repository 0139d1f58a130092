#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "app/window_placement.h"
#include "app_fixture.h"
#include "model/unavailable_reason.h"
#include "view/actions.h"
#include "view/icons.h"
#include "view/page_list_model.h"
#include "view/page_list_view.h"

namespace pw::test {
namespace {

using ::testing::ElementsAreArray;

using MainWindowTest = AppFixture;

// One line per item: "Text<TAB>Keys" for an action (a mark "[x]" when checkable, "(off)"
// when disabled), "---" for a separator, "Text >" for a submenu followed by its items
// indented.
void Describe(const QMenu* menu, const std::string& indent, std::vector<std::string>* lines) {
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      lines->push_back(indent + "---");
      continue;
    }
    if (!action->isVisible()) continue;
    if (action->menu() != nullptr) {
      lines->push_back(indent + action->text().toStdString() + " >");
      Describe(action->menu(), indent + "  ", lines);
      continue;
    }
    std::string line = indent + action->text().toStdString();
    if (!action->shortcut().isEmpty()) line += "\t" + action->shortcut().toString().toStdString();
    if (action->isCheckable()) line += action->isChecked() ? " [x]" : " [ ]";
    if (!action->isEnabled()) line += " (off)";
    lines->push_back(line);
  }
}

// The menu bar as the program shows it: texts, mnemonics, keys, order, separators, check
// marks; the commands that later work connects are there and disabled.
TEST_F(MainWindowTest, MenuBar) {
  DesktopApp& app = Start();
  std::vector<std::string> lines;
  for (const QAction* menu : app.main_window()->menuBar()->actions()) {
    lines.push_back(menu->text().toStdString());
    Describe(menu->menu(), "  ", &lines);
  }
  const std::string expected[] = {
      "&File",
      "  &New",
      "  &Open...",
      "  &Save As...",
      "  ---",
      "  &Import >",
      "    &Netscape Bookmarks File",
      "  ---",
      "  &1 Pages.VGL",
      "  ---",
      "  E&xit",
      "&Edit",
      "  Cu&t\tCtrl+X (off)",
      "  &Copy\tCtrl+C (off)",
      "  &Paste\tCtrl+V",
      "  &Delete\tDel (off)",
      "  ---",
      "  &Add Page...\tIns",
      "  Mark All Pages as Seen (off)",
      "  ---",
      "  Prop&erties...\tAlt+Return (off)",
      "&View",
      "  &Status Bar [x]",
      "  ---",
      "  &Large Icons [x]",
      "  &Details [ ]",
      "  ---",
      "  &All Pages [x]",
      "  &Only Updated Pages [ ]",
      "&Tools",
      "  Scan Se&lected Now (off)",
      "  &Scan All Now (off)",
      "  ---",
      "  &Options...",
      "&Help",
      "  &Contents",
      "  &Using Help",
      "  ---",
      "  Pagewarden Home Page",
      "  ---",
      "  &About Pagewarden...",
  };
  EXPECT_THAT(lines, ElementsAreArray(expected));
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
  HoldScansForTesting(true);  // Scan All Now and Add queue pages, and nothing is fetched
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
  EXPECT_TRUE(IsQueued(page(0)));
  EXPECT_TRUE(IsQueued(page(1)));
  StopAllScans();
  HoldScansForTesting(false);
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
  frame.OnOpenConnections("3 open connections.");
  EXPECT_EQ(frame.connections_pane()->text(), "3 open connections.");
  // Within a frame of that change the pane keeps its text; the latest comes once it is over.
  frame.OnOpenConnections("4 open connections.");
  frame.OnOpenConnections("0 open connections.");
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
  EXPECT_NE(ReadFileBytes(Path("list.vgl")), before);
  EXPECT_FALSE(app.document().IsModified());
  EXPECT_FALSE(frame.isWindowModified());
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
