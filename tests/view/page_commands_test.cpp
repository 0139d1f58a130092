#include "view/page_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWhatsThis>

#include "dialogs/help.h"
#include "dialogs/help_window.h"
#include "dialogs/what_changed_window.h"
#include "exchange/open_page.h"
#include "history/version_store.h"
#include "platform/shell.h"
#include "scan/page_check.h"
#include "scan/version_keeper.h"
#include "support/recording_shell.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"
#include "support/test_util.h"
#include "view/view_fixture.h"

namespace pw {
namespace {

using test::RecordingShell;
using ::testing::ElementsAre;

// Runs `answer` with the next modal dialog once it shows; `answer` must close it.
void WhenModal(std::function<void(QWidget*)> answer) {
  QTimer::singleShot(0, [answer = std::move(answer)] {
    ASSERT_TRUE(test::Await([] { return QApplication::activeModalWidget() != nullptr; }));
    answer(QApplication::activeModalWidget());
  });
}

class PageCommandsTest : public test::ViewFixture {
 protected:
  ~PageCommandsTest() override { commands_.reset(); }

  PageCommands& Make() {
    commands_.reset();  // before the view it listens to
    view_.reset();      // so that the new view is the document's observer
    MakeView();
    commands_ =
        std::make_unique<PageCommands>(document_, *view_, actions_, answers_, shell_, nullptr);
    return *commands_;
  }
  // Selects the rows, as clicks with Ctrl held would.
  void Select(std::initializer_list<int> rows) {
    QItemSelectionModel* selection = view_->details_view()->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      selection->select(view_->model().index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  void Select(const std::vector<int>& rows) {
    QItemSelectionModel* selection = view_->details_view()->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      selection->select(view_->model().index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  bool Enabled(int id) { return actions_.Find(id)->isEnabled(); }

  RecordingShell shell_;
  test::ScriptedPrompt answers_;
  std::unique_ptr<PageCommands> commands_;
};

TEST_F(PageCommandsTest, EnablingRulesFollowTheSelection) {
  for (const char* name : {"a", "b", "c"}) AddRecord(name, "http://x/");
  Make();
  const struct {
    std::initializer_list<int> rows;
    bool one_or_more;
  } cases[] = {{{}, false}, {{1}, true}, {{0, 2}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.size());
    Select(c.rows);
    for (int id : {kIdEditProperties, kIdScanSelected, kIdEditDelete}) {
      EXPECT_EQ(Enabled(id), c.one_or_more) << id;
    }
    for (int id : {kIdAddPage, kIdOptions, kIdImportBookmarks, kIdHomePage, kIdAppAbout,
                   kIdHelpContents, kIdHelpUsing}) {
      EXPECT_TRUE(Enabled(id)) << id;
    }
  }
}

// What Changed is there for one selected page of which the history keeps a version, and the
// Changed! cell's tooltip sums up that page's last change.
class WhatChangedCommandTest : public PageCommandsTest {
 protected:
  WhatChangedCommandTest() {
    setenv("TZ", "UTC", 1);
    tzset();
    store_ = history::VersionStore::Open(dir_.File("history.sqlite")).store;
    EXPECT_NE(store_, nullptr);
  }
  ~WhatChangedCommandTest() override {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<WhatChangedWindow*>(top) != nullptr) delete top;
    }
    commands_.reset();
    document_.KeepVersions(nullptr);  // before the keeper goes
  }
  void Keep(const std::string& url, std::int64_t when, history::Summary summary) {
    ASSERT_TRUE(store_->Add(url, {when, "HTTP/1.1 200 OK", "text/html", "<p>x</p>"}, summary));
  }
  std::string Tip(const PageRecord* page) {
    const int row = view_->model().FindRow(page);
    return view_->model()
        .data(view_->model().index(row, PageListModel::kStatusColumn), Qt::ToolTipRole)
        .toString()
        .toStdString();
  }
  std::vector<WhatChangedWindow*> Windows() {
    std::vector<WhatChangedWindow*> windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* w = qobject_cast<WhatChangedWindow*>(top); w != nullptr && w->isVisible()) {
        windows.push_back(w);
      }
    }
    return windows;
  }

  test::TempDir dir_;
  std::unique_ptr<history::VersionStore> store_;
  std::unique_ptr<VersionKeeper> keeper_;
};

TEST_F(WhatChangedCommandTest, IsThereForOneSelectedPageWithVersions) {
  Keep("http://x/kept", 1797710400, {1, 0, "x"});
  PageRecord* none = AddRecord("b none", "http://x/none", true);
  AddRecord("a kept", "http://x/kept", true);
  PageCommands& commands = Make();
  view_->change_summaries().SetStore(store_.get());
  const struct {
    std::initializer_list<int> rows;
    bool enabled;
  } cases[] = {{{}, false}, {{0}, true}, {{1}, false}, {{0, 1}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.size());
    Select(c.rows);
    EXPECT_EQ(Enabled(kIdWhatChanged), c.enabled);
    if (std::unique_ptr<QMenu> menu = commands.BuildContextMenu()) {
      const QAction* item = menu->findChild<QAction*>("page.what-changed");
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->isEnabled(), c.enabled);
    }
  }
  // A version kept by a later check of the page is seen once the check is over.
  Keep("http://x/none", 1797714000, {2, 0, "y"});
  {
    PageLock lock(none->mutex());
    none->last_attempt = 1797714000;
  }
  Select({1});
  EXPECT_TRUE(Enabled(kIdWhatChanged));

  // The window of a page, and the same window again for the same page.
  Select({0});
  actions_.Find(kIdWhatChanged)->trigger();
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Windows()[0]->windowTitle(), "What Changed - a kept");
  EXPECT_EQ(Windows()[0]->url(), "http://x/kept");
  QTest::keyClick(view_->details_view(), Qt::Key_H, Qt::ControlModifier);
  actions_.Find(kIdWhatChanged)->trigger();
  EXPECT_EQ(Windows().size(), 1u);
}

TEST_F(WhatChangedCommandTest, TheChangedCellsTooltipSumsUpTheLastChange) {
  Keep("http://x/a", 1797710400, {1, 0, "x"});
  Keep("http://x/a", 1797714060, {12, 3, "x"});  // Sat 21:01
  Keep("http://x/b", 1797714060, {1, 1, "x"});
  PageRecord* a = AddRecord("a", "http://x/a", true);
  PageRecord* b = AddRecord("b", "http://x/b", true);
  PageRecord* seen = AddRecord("c", "http://x/a", false);
  PageRecord* none = AddRecord("d", "http://x/none", true);
  Make();
  EXPECT_EQ(Tip(a), "");  // no history at all
  view_->change_summaries().SetStore(store_.get());
  EXPECT_EQ(Tip(a), "+12 words, \u22123 words, Sat 21:01");
  EXPECT_EQ(Tip(b), "+1 word, \u22121 word, Sat 21:01");
  EXPECT_EQ(Tip(seen), "");  // only a changed page's cell sums its change up
  EXPECT_EQ(Tip(none), "");
  // Asked again, the tooltip is not read from the database again.
  store_->ForgetAll();
  EXPECT_EQ(Tip(a), "+12 words, \u22123 words, Sat 21:01");
}

// A check's report can reach the list before the keeper has written the version it found:
// What Changed turns on once the version is written.
TEST_F(WhatChangedCommandTest, IsThereOnceTheFirstVersionIsWritten) {
  keeper_ = std::make_unique<VersionKeeper>(store_.get());
  document_.KeepVersions(keeper_.get());
  PageRecord* page = AddRecord("a", "http://x/new", true);
  PageCommands& commands = Make();
  view_->change_summaries().SetStore(store_.get());
  Select({0});
  EXPECT_FALSE(Enabled(kIdWhatChanged));
  {
    PageLock lock(page->mutex());
    page->last_attempt = 1797714000;
  }
  commands.UpdateEnabling();  // the report, with the version still on its way
  EXPECT_FALSE(Enabled(kIdWhatChanged));
  ASSERT_TRUE(keeper_->Keep("http://x/new", 1797714000,
                            FetchedText{"HTTP/1.1 200 OK", "text/html", "<p>x</p>", false}));
  EXPECT_TRUE(test::Await([&] { return Enabled(kIdWhatChanged); }));
}

// An open window follows its page's history as the keeper writes it: the versions a check
// keeps, the URL edited in Properties, the page deleted and the list saved without it, and
// Options > History > Forget All History.
TEST_F(WhatChangedCommandTest, AnOpenWindowFollowsThePagesHistory) {
  keeper_ = std::make_unique<VersionKeeper>(store_.get());
  VersionKeeper& keeper = *keeper_;
  document_.KeepVersions(&keeper);
  Keep("http://x/a", 1797710400, {0, 0, ""});
  PageRecord* page = AddRecord("a", "http://x/a", true);
  Make();
  view_->change_summaries().SetStore(store_.get());
  Select({0});
  actions_.Find(kIdWhatChanged)->trigger();
  ASSERT_EQ(Windows().size(), 1u);
  WhatChangedWindow* window = Windows()[0];
  auto* versions = window->findChild<QTreeWidget*>("versions");
  auto* note = window->findChild<QLabel*>("note");
  ASSERT_NE(versions, nullptr);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(versions->topLevelItemCount(), 1);

  ASSERT_TRUE(keeper.Keep("http://x/a", 1797714000,
                          FetchedText{"HTTP/1.1 200 OK", "text/html", "<p>y</p>", false}));
  ASSERT_TRUE(test::Await([&] { return versions->topLevelItemCount() == 2; }));
  EXPECT_EQ(versions->currentItem(), versions->topLevelItem(0));  // the new one
  EXPECT_EQ(versions->topLevelItem(0)->text(0).toStdString(), "Sat 19 Dec 2026 21:00");

  document_.SetPageProperties(*page, "http://x/moved", false, kManual);
  ASSERT_TRUE(test::Await([&] { return window->url() == "http://x/moved"; }));
  EXPECT_EQ(versions->topLevelItemCount(), 2);
  ASSERT_TRUE(keeper.Keep("http://x/moved", 1797717600,
                          FetchedText{"HTTP/1.1 200 OK", "text/html", "z", false}));
  ASSERT_TRUE(test::Await([&] { return versions->topLevelItemCount() == 3; }));
  actions_.Find(kIdWhatChanged)->trigger();  // the same window for the page
  EXPECT_EQ(Windows(), std::vector<WhatChangedWindow*>{window});

  // Deleted, the page keeps its history until the list is saved without it.
  document_.RemovePage(page);
  ASSERT_TRUE(document_.SaveAs(dir_.File("list.vgl")));
  ASSERT_TRUE(test::Await([&] { return versions->topLevelItemCount() == 0; }));
  EXPECT_EQ(note->text(), "The history keeps no version of this page.");

  // Another page's window, and the whole history forgotten in the Options.
  Keep("http://x/b", 1797710400, {0, 0, ""});
  AddRecord("b", "http://x/b", true);
  Select({0});
  actions_.Find(kIdWhatChanged)->trigger();
  ASSERT_EQ(Windows().size(), 2u);
  WhatChangedWindow* other = Windows()[0] == window ? Windows()[1] : Windows()[0];
  auto* other_versions = other->findChild<QTreeWidget*>("versions");
  EXPECT_EQ(other_versions->topLevelItemCount(), 1);
  prompt_.script.push_back([] { return platform::Prompt::Answer::kYes; });
  WhenModal([](QWidget* sheet) {
    sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
    sheet->findChild<QPushButton*>("forgetAll")->click();
    sheet->findChild<QPushButton*>("cancel")->click();
  });
  actions_.Find(kIdOptions)->trigger();
  EXPECT_EQ(other_versions->topLevelItemCount(), 0);
  EXPECT_EQ(other->findChild<QLabel*>("note")->text(),
            "The history keeps no version of this page.");
}

// The items of a menu as "text id", "text id (off)" or "---".
std::vector<std::string> Items(const QMenu& menu) {
  std::vector<std::string> items;
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      items.push_back("---");
      continue;
    }
    items.push_back((action->text() + " " + action->objectName()).toStdString() +
                    (action->isEnabled() ? "" : " (off)"));
  }
  return items;
}

TEST_F(PageCommandsTest, ContextMenuOfTheSelection) {
  AddRecord("a changed", "http://x/a", true);
  AddRecord("b seen", "http://x/b", false);
  PageCommands& commands = Make();
  Select({});
  EXPECT_EQ(commands.BuildContextMenu(), nullptr);  // no row selected: no menu

  const struct {
    std::initializer_list<int> rows;
    std::vector<std::string> items;
  } cases[] = {
      {{1},
       {"&Open page.open", "What C&hanged... page.what-changed (off)", "---", "C&ut edit.cut",
        "&Copy edit.copy", "---", "&Delete page.delete", "&Rename page.rename",
        "&Scan Now page.scan-now", "---", "&Properties page.properties"}},
      {{0},
       {"&Open page.open", "What C&hanged... page.what-changed (off)", "---", "C&ut edit.cut",
        "&Copy edit.copy", "---", "&Delete page.delete", "&Rename page.rename",
        "&Scan Now page.scan-now", "---", "&Mark as Seen page.mark-seen", "---",
        "&Properties page.properties"}},
      {{0, 1},
       {"&Open page.open (off)", "What C&hanged... page.what-changed (off)", "---",
        "C&ut edit.cut (off)", "&Copy edit.copy (off)", "---", "&Delete page.delete",
        "&Rename page.rename (off)", "&Scan Now page.scan-now", "---",
        "&Mark as Seen page.mark-seen", "---", "&Properties page.properties (off)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items.size());
    Select(c.rows);
    std::unique_ptr<QMenu> menu = commands.BuildContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Items(*menu), c.items);
  }
}

TEST_F(PageCommandsTest, ARightClickWithoutSelectionShowsNoMenu) {
  AddRecord("a", "http://x/a");
  Make();
  view_->SetDetailView(true);
  QWidget* viewport = view_->details_view()->viewport();
  const QPoint below(20, viewport->height() - 5);  // under the only row
  QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
  ASSERT_EQ(view_->SelectedCount(), 0);
  QContextMenuEvent right_click(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
  QApplication::sendEvent(viewport, &right_click);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(PageCommandsTest, DeleteRemovesTheSelectedPagesAndSelectsTheNextRow) {
  const struct {
    const char* name;
    std::initializer_list<int> rows;
    std::vector<std::string> left;
    std::vector<std::string> selected;
  } cases[] = {
      {"a middle row", {1}, {"a", "c", "d"}, {"c"}},
      {"two rows", {0, 2}, {"b", "d"}, {"d"}},
      {"the last rows", {2, 3}, {"a", "b"}, {"b"}},
      {"every row", {0, 1, 2, 3}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    document_.Clear();
    for (const char* name : {"a", "b", "c", "d"}) AddRecord(name, "http://x/");
    PageCommands& commands = Make();
    document_.SetModifiedFlag(false);
    Select(c.rows);
    commands.DeleteSelected();
    EXPECT_EQ(Column(0), c.left);
    std::vector<std::string> selected;
    for (PageRecord* page : view_->SelectedPages()) selected.push_back(page->description);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(document_.pages().size(), c.left.size());
    EXPECT_TRUE(document_.IsModified());
    EXPECT_EQ(view_->empty_list_hint() != nullptr, c.left.empty());  // the empty list's card
  }
}

TEST_F(PageCommandsTest, DelGoesToTheLabelEditorWhileOneIsOpen) {
  AddRecord("name", "http://x/");
  PageCommands& commands = Make();
  Select({0});
  commands.Rename();
  ASSERT_TRUE(view_->IsEditingLabel());
  auto* editor = qobject_cast<QLineEdit*>(view_->LabelEditor());
  ASSERT_NE(editor, nullptr);
  editor->setCursorPosition(0);
  actions_.Find(kIdEditDelete)->trigger();  // Edit > Delete
  EXPECT_EQ(editor->text(), "ame");
  QTest::keyClick(editor, Qt::Key_Delete);  // the Del key itself
  EXPECT_EQ(editor->text(), "me");
  EXPECT_EQ(document_.pages().size(), 1u);
  QTest::keyClick(editor, Qt::Key_Escape);
  ASSERT_TRUE(test::Await([&] { return !view_->IsEditingLabel(); }));
  actions_.Find(kIdEditDelete)->trigger();
  EXPECT_TRUE(document_.pages().empty());
}

TEST_F(PageCommandsTest, RenameAcceptedCancelledOrEmpty) {
  const struct {
    const char* name;
    const char* typed;  // nullptr: Escape
    const char* description;
    const char* label;  // as the row shows it
  } cases[] = {
      {"accepted", "Evening news", "Evening news", "Evening news"},
      {"cancelled", nullptr, "Morning news", "Morning news"},
      {"empty", "", "", "http://x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    document_.Clear();
    PageRecord* page = AddRecord("Morning news", "http://x/");
    PageCommands& commands = Make();
    document_.SetModifiedFlag(false);
    Select({0});
    commands.Rename();
    auto* editor = qobject_cast<QLineEdit*>(view_->LabelEditor());
    ASSERT_NE(editor, nullptr);
    if (c.typed != nullptr) {
      editor->clear();
      QTest::keyClicks(editor, c.typed);
      QTest::keyClick(editor, Qt::Key_Return);
    } else {
      QTest::keyClicks(editor, "typed, then given up");
      QTest::keyClick(editor, Qt::Key_Escape);
    }
    ASSERT_TRUE(test::Await([&] { return !view_->IsEditingLabel(); }));
    EXPECT_EQ(page->description, c.description);
    EXPECT_EQ(Column(0), std::vector<std::string>{c.label});
    EXPECT_TRUE(document_.IsModified());  // also when cancelled
  }
}

TEST_F(PageCommandsTest, MarkAsSeenUnderOnlyUpdatedPagesReachesEverySelectedPage) {
  std::vector<PageRecord*> pages;
  for (const char* name : {"a", "b", "c"}) pages.push_back(AddRecord(name, "http://x/", true));
  AddRecord("d", "http://x/", true);
  PageCommands& commands = Make();
  view_->SetShowOnlyNew(true);
  document_.SetModifiedFlag(false);
  Select({0, 1, 2});
  ASSERT_EQ(view_->model().rowCount(), 4);
  commands.MarkSelectedSeen();
  for (PageRecord* page : pages) EXPECT_EQ(page->changed, 0) << page->description;
  EXPECT_EQ(Column(0), std::vector<std::string>{"d"});
  EXPECT_EQ(view_->ChangedCount(), 1);
  EXPECT_TRUE(document_.IsModified());  // so the cleared flags reach the file

  // With every page shown the rows stay, and so does the current one.
  view_->SetShowOnlyNew(false);
  view_->SelectRow(3);
  commands.MarkSelectedSeen();
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(view_->details_view()->currentIndex().row(), 3);
  EXPECT_EQ(view_->ChangedCount(), 0);
}

TEST_F(PageCommandsTest, ScanNowQueuesEverySelectedPage) {
  queue_.HoldScansForTesting(true);
  PageRecord* a = AddRecord("a", "http://127.0.0.1:1/a", true);
  PageRecord* b = AddRecord("b", "http://127.0.0.1:1/b", true);
  PageRecord* c = AddRecord("c", "http://127.0.0.1:1/c", true);
  Make();
  view_->SetShowOnlyNew(true);  // a queued page's row leaves the list at once
  Select({0, 2});
  actions_.Find(kIdScanSelected)->trigger();
  EXPECT_TRUE(queue_.IsQueued(a));
  EXPECT_FALSE(queue_.IsQueued(b));
  EXPECT_TRUE(queue_.IsQueued(c));
  EXPECT_EQ(Column(0), std::vector<std::string>{"b"});
}

// A list for the commands over many rows: 90 pages whose labels, URLs and states give
// three different orders, one page in ten not changed (so Only Updated Pages leaves it out),
// in the view, filter and order of the case.
class ManyRowsTest : public PageCommandsTest {
 protected:
  struct Layout {
    bool details;
    bool only_updated;
    int sort_column;  // -1: the label order
  };
  static constexpr int kPages = 90;

  void MakeList(const Layout& layout) {
    document_.Clear();
    for (int i = 0; i < kPages; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%02d", i);
      AddRecord(name, "http://x/" + std::to_string(1000 - 7 * i), i % 10 != 3, i % 30 != 0);
    }
    Make();
    view_->SetDetailView(layout.details);
    view_->SetShowOnlyNew(layout.only_updated);
    if (layout.sort_column >= 0) view_->SortByColumn(layout.sort_column);
    document_.SetModifiedFlag(false);
  }
  // The labels of the rows not in `rows`, top to bottom.
  std::vector<std::string> LabelsBut(const std::vector<int>& rows) const {
    std::vector<std::string> labels = Column(0);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      labels.erase(labels.begin() + *row);
    }
    return labels;
  }
  // The current view places the row where it shows it: its layout follows the model.
  void ExpectShown(int row) {
    QAbstractItemView* list = view_->CurrentItemView();
    const QModelIndex index = view_->model().index(row, 0);
    const QRect place = list->visualRect(index);
    ASSERT_FALSE(place.isEmpty());
    EXPECT_EQ(list->indexAt(place.center()).row(), row);
  }
  // Every row from `first` on in steps of `step`, and the rows given.
  static std::vector<int> Rows(int first, int step, int end, std::vector<int> more = {}) {
    for (int row = first; row < end; row += step) more.push_back(row);
    std::sort(more.begin(), more.end());
    more.erase(std::unique(more.begin(), more.end()), more.end());
    return more;
  }
};

TEST_F(ManyRowsTest, DeleteOfSeveralRunsRemovesExactlyThoseRows) {
  const struct {
    const char* name;
    Layout layout;
    std::vector<int> rows;  // of the list as the layout shows it
  } cases[] = {
      {"three runs, Details", {true, false, -1}, Rows(50, 1, 60, {2, 3, 4, 10})},
      {"Large Icons by URL",
       {false, false, PageListModel::kUrlColumn},
       Rows(20, 1, 31, {0, 1, 89})},
      {"every other row, by status", {true, false, PageListModel::kStatusColumn}, Rows(0, 2, 90)},
      {"Only Updated Pages, every third", {false, true, -1}, Rows(1, 3, 76)},
      {"Only Updated Pages by URL, the top",
       {true, true, PageListModel::kUrlColumn},
       Rows(0, 1, 5)},
      {"every row", {true, false, PageListModel::kUrlColumn}, Rows(0, 1, 90)},
      {"every row, Large Icons", {false, false, -1}, Rows(0, 1, 90)},
      // The hidden pages stay.
      {"every row shown, Only Updated Pages",
       {true, true, PageListModel::kStatusColumn},
       Rows(0, 1, 78)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeList(c.layout);
    const std::vector<std::string> left = LabelsBut(c.rows);
    const std::size_t pages_left = kPages - c.rows.size();
    Select(c.rows);
    QSignalSpy removals(&view_->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&view_->model(), &QAbstractItemModel::modelReset);
    QSignalSpy counts(view_.get(), &PageListView::changedCountChanged);
    view_->details_view()->setColumnWidth(PageListModel::kUrlColumn, 333);
    actions_.Find(kIdEditDelete)->trigger();
    EXPECT_EQ(view_->details_view()->columnWidth(PageListModel::kUrlColumn), 333);

    EXPECT_EQ(Column(0), left);
    EXPECT_EQ(document_.pages().size(), pages_left);
    EXPECT_TRUE(document_.IsModified());
    // One removal for each run of rows, or one reset of the list; one count.
    EXPECT_LE(removals.size() + resets.size(),
              static_cast<qsizetype>(PageListModel::kMaxRemovalRuns));
    EXPECT_EQ(resets.size() > 0, removals.isEmpty());
    EXPECT_EQ(counts.size(), 1);
    int changed = 0;
    for (const auto& page : document_.pages()) changed += page->changed != 0 ? 1 : 0;
    EXPECT_EQ(view_->ChangedCount(), changed);
    EXPECT_EQ(view_->empty_list_hint() != nullptr, pages_left == 0);
    if (left.empty()) continue;
    // The row that took the last deleted one's place is selected, alone, and current.
    const int expected = std::min(c.rows.back() - static_cast<int>(c.rows.size() - 1),
                                  static_cast<int>(left.size()) - 1);
    std::vector<std::string> selected;
    for (PageRecord* page : view_->SelectedPages()) selected.push_back(page->description);
    EXPECT_EQ(selected, std::vector<std::string>{left[static_cast<std::size_t>(expected)]});
    EXPECT_EQ(view_->CurrentItemView()->currentIndex().row(), expected);
    ExpectShown(expected);
  }
}

TEST_F(ManyRowsTest, MarkAsSeenOfManyRowsTakesThemOutOfOnlyUpdatedPagesTogether) {
  const struct {
    const char* name;
    Layout layout;
    std::vector<int> rows;
  } cases[] = {
      {"two runs", {true, true, -1}, Rows(30, 1, 60, {0, 1, 2})},
      {"scattered, Large Icons", {false, true, -1}, Rows(0, 2, 76)},
      {"by URL", {true, true, PageListModel::kUrlColumn}, Rows(5, 3, 70)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeList(c.layout);
    const std::vector<std::string> left = LabelsBut(c.rows);
    // The current row is one that stays, so it stays current.
    const std::vector<std::string> before = Column(0);
    int current = 0;
    while (std::binary_search(c.rows.begin(), c.rows.end(), current)) ++current;
    Select(c.rows);
    view_->details_view()->selectionModel()->setCurrentIndex(view_->model().index(current, 0),
                                                             QItemSelectionModel::NoUpdate);
    QSignalSpy counts(view_.get(), &PageListView::changedCountChanged);
    commands_->MarkSelectedSeen();

    EXPECT_EQ(Column(0), left);
    EXPECT_EQ(counts.size(), 1);
    // The hidden unavailable ones are still changed.
    EXPECT_EQ(view_->ChangedCount(), static_cast<int>(left.size()) + 3);
    EXPECT_TRUE(document_.IsModified());
    const QModelIndex now = view_->details_view()->currentIndex();
    ASSERT_TRUE(now.isValid());
    EXPECT_EQ(view_->model().RowAt(now.row()).description.toStdString(),
              before[static_cast<std::size_t>(current)]);
    ExpectShown(now.row());
  }

  // With every page shown the rows stay; the seen ones say so, in runs of changed rows.
  MakeList({true, false, -1});
  const std::vector<int> rows = Rows(0, 2, 40);
  Select(rows);
  QSignalSpy changes(&view_->model(), &QAbstractItemModel::dataChanged);
  commands_->MarkSelectedSeen();
  EXPECT_EQ(view_->model().rowCount(), kPages);
  EXPECT_LE(changes.size(), static_cast<qsizetype>(rows.size()));
  for (int row = 0; row < 40; ++row) {
    const bool seen = row % 2 == 0 || view_->model().PageAt(row)->changed == 0;
    EXPECT_EQ(view_->model().RowAt(row).state == RowState::kChanged, !seen) << row;
  }
}

TEST_F(ManyRowsTest, ScanNowOfManyRowsQueuesThemAllUnderOneCount) {
  queue_.HoldScansForTesting(true);
  MakeList({true, true, PageListModel::kStatusColumn});
  const std::vector<int> rows = Rows(0, 2, 76, {1});
  const std::vector<std::string> left = LabelsBut(rows);
  Select(rows);
  const std::vector<PageRecord*> pages = view_->SelectedPages();
  QSignalSpy counts(view_.get(), &PageListView::changedCountChanged);
  actions_.Find(kIdScanSelected)->trigger();
  for (PageRecord* page : pages) EXPECT_TRUE(queue_.IsQueued(page)) << page->description;
  EXPECT_EQ(queue_.WaitingCount(), static_cast<int>(pages.size()));
  EXPECT_EQ(Column(0), left);  // a queued page's row leaves Only Updated Pages
  EXPECT_EQ(counts.size(), 1);
}

// Rows that leave the list in more places than one removal each is worth (the list is reset
// then), as when the timer queues pages that are due: the rows that stay keep the selection
// and the current row.
TEST_F(ManyRowsTest, RowsLeavingInManyPlacesKeepTheSelectionAndTheCurrentRow) {
  queue_.HoldScansForTesting(true);
  for (const bool details : {true, false}) {
    SCOPED_TRACE(details ? "Details" : "Large Icons");
    MakeList({details, true, -1});
    const std::vector<int> rows = Rows(0, 2, 76);
    const std::vector<std::string> left = LabelsBut(rows);
    std::vector<PageRecord*> leaving;
    for (int row : rows) leaving.push_back(view_->model().PageAt(row));
    Select({9, 11, 13, 15, 16});
    PageRecord* current = view_->model().PageAt(13);
    view_->details_view()->selectionModel()->setCurrentIndex(view_->model().index(13, 0),
                                                             QItemSelectionModel::NoUpdate);
    const std::vector<PageRecord*> selected_before = view_->SelectedPages();
    QSignalSpy resets(&view_->model(), &QAbstractItemModel::modelReset);
    document_.ScanPages(leaving);
    ASSERT_EQ(resets.size(), 1);
    EXPECT_EQ(Column(0), left);
    std::vector<PageRecord*> staying;  // row 16 left with the others
    for (PageRecord* page : selected_before) {
      if (std::find(leaving.begin(), leaving.end(), page) == leaving.end()) staying.push_back(page);
    }
    EXPECT_EQ(view_->SelectedPages(), staying);
    const QModelIndex now = view_->details_view()->currentIndex();
    ASSERT_TRUE(now.isValid());
    EXPECT_EQ(view_->model().PageAt(now.row()), current);
    queue_.StopAllScans();
  }
}

// A page whose check is out when it is deleted with others: its rows go at once, and its
// results, when they come, reach nothing (the address sanitizer watches the page).
TEST_F(ManyRowsTest, DeletingAPageUnderCheckWithOthersIsSafe) {
  test::TestHttpServer server;
  server.SetDefaultMode(test::TestHttpServer::Mode::kHold);
  server.SetResponse("/held", test::TestHttpServer::Response("HTTP/1.0 200 OK", "held"));
  MakeList({true, false, -1});
  PageRecord* held = AddRecord("held", server.Url("/held"));
  Select({view_->model().FindRow(held)});
  actions_.Find(kIdScanSelected)->trigger();
  ASSERT_TRUE(server.WaitForHeld(1, std::chrono::seconds(10)));
  ASSERT_TRUE(queue_.IsQueued(held));

  std::vector<int> rows = Rows(0, 5, 91, {view_->model().FindRow(held)});
  const std::vector<std::string> left = LabelsBut(rows);
  Select(rows);
  actions_.Find(kIdEditDelete)->trigger();
  EXPECT_EQ(Column(0), left);
  EXPECT_FALSE(document_.Contains(held));
  server.ReleaseHeld();
  ASSERT_TRUE(test::Await([&] { return ScansIdle(); }));
  QApplication::processEvents();
  EXPECT_EQ(Column(0), left);  // its report brought no row back
}

// A list longer than the view refreshes in one pass: Mark as Seen and Scan Now of every row
// change the count and take the leaving rows out of Only Updated Pages at once, together;
// the rows that stay show their new state once the passes have run.
class LongListTest : public PageCommandsTest {
 protected:
  static constexpr int kPages = 3 * static_cast<int>(PageListView::kApplyChunk) + 17;

  void MakeList(bool details, bool only_updated) {
    document_.Clear();
    for (int i = 0; i < kPages; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%04d", i);
      // Every tenth page unchanged, and every 50th changed but unreachable (hidden).
      AddRecord(name, "http://x/" + std::to_string(i), i % 10 != 3, i % 50 != 7);
    }
    Make();
    view_->SetDetailView(details);
    view_->SetShowOnlyNew(only_updated);
    document_.SetModifiedFlag(false);
  }
  void SelectAll() {
    const PageListModel& model = view_->model();
    view_->details_view()->selectionModel()->select(
        QItemSelection(model.index(0, 0),
                       model.index(model.rowCount() - 1, PageListModel::kColumnCount - 1)),
        QItemSelectionModel::ClearAndSelect);
  }
  int DocumentChangedCount() const {
    int changed = 0;
    for (const auto& page : document_.pages()) changed += page->changed != 0 ? 1 : 0;
    return changed;
  }
  // Lets the passes run until no refresh waits.
  void FinishPasses() {
    ASSERT_TRUE(test::Await([&] { return !view_->ScanStatesWaiting(); }));
  }
  std::vector<std::string> States() const { return Column(PageListModel::kStatusColumn); }
};

TEST_F(LongListTest, MarkAsSeenOfEveryRow) {
  const struct {
    const char* name;
    bool details;
    bool only_updated;
  } cases[] = {
      {"Details, every page shown", true, false},
      {"Large Icons, every page shown", false, false},
      {"Details, Only Updated Pages", true, true},
      {"Large Icons, Only Updated Pages", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeList(c.details, c.only_updated);
    const int rows = view_->model().rowCount();
    SelectAll();
    QSignalSpy resets(&view_->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(&view_->model(), &QAbstractItemModel::rowsRemoved);
    commands_->MarkSelectedSeen();

    EXPECT_TRUE(document_.IsModified());
    // The count at once: the hidden unreachable pages were not selected.
    const int hidden = c.only_updated ? DocumentChangedCount() : 0;
    EXPECT_EQ(view_->ChangedCount(), hidden);
    EXPECT_EQ(DocumentChangedCount(), hidden);
    if (c.only_updated) {
      EXPECT_EQ(view_->model().rowCount(), 0);
      EXPECT_EQ(resets.size() + removals.size(), 1);  // together
      EXPECT_GT(hidden, 0);
    }
    FinishPasses();
    EXPECT_EQ(view_->model().rowCount(), rows - (c.only_updated ? rows : 0));
    for (const std::string& state : States()) EXPECT_NE(state, "Changed!");
    EXPECT_EQ(view_->ChangedCount(), hidden);
  }
}

TEST_F(LongListTest, ScanNowOfEveryRow) {
  queue_.HoldScansForTesting(true);
  for (const bool only_updated : {false, true}) {
    SCOPED_TRACE(only_updated ? "Only Updated Pages" : "every page shown");
    MakeList(true, only_updated);
    const int rows = view_->model().rowCount();
    SelectAll();
    const std::vector<PageRecord*> pages = view_->SelectedPages();
    QSignalSpy resets(&view_->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(&view_->model(), &QAbstractItemModel::rowsRemoved);
    actions_.Find(kIdScanSelected)->trigger();

    EXPECT_EQ(queue_.WaitingCount(), static_cast<int>(pages.size()));
    for (PageRecord* page : pages) EXPECT_TRUE(queue_.IsQueued(page));
    if (only_updated) {
      // Every row "Updating" at once, so out of the list, together.
      EXPECT_EQ(view_->model().rowCount(), 0);
      EXPECT_EQ(resets.size() + removals.size(), 1);
    }
    FinishPasses();
    EXPECT_EQ(view_->model().rowCount(), only_updated ? 0 : rows);
    for (const std::string& state : States()) EXPECT_EQ(state, "Updating");
    // Flags stay as they were while the pages wait.
    EXPECT_EQ(view_->ChangedCount(), DocumentChangedCount());
    queue_.StopAllScans();
  }
}

class OpenCommandTest : public PageCommandsTest {
 protected:
  OpenCommandTest() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~OpenCommandTest() override { std::filesystem::current_path(previous_); }
  test::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(OpenCommandTest, DoubleClickAndEnterOpenThePageAndMarkItSeen) {
  PageRecord* page = AddRecord("a", "http://x/a", true);
  Make();
  view_->SetDetailView(true);
  ASSERT_EQ(StatusOf(page), "Changed!");
  QTreeView* details = view_->details_view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  details->doItemsLayout();
  const QRect row = details->visualRect(view_->model().index(0, 2));
  ASSERT_TRUE(details->viewport()->rect().contains(row.center()));
  // A double-click as the window system delivers it: press, release, double-click, release.
  QTest::mouseClick(details->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(details->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseRelease(details->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_THAT(shell_.calls, ElementsAre("url http://x/a"));
  // The browser's start reports through the event loop.
  ASSERT_TRUE(test::Await([&] { return page->changed == 0; }));
  EXPECT_EQ(StatusOf(page), "");
  EXPECT_TRUE(document_.IsModified());

  Select({0});
  details->setFocus();
  QTest::keyClick(details, Qt::Key_Return);
  EXPECT_THAT(shell_.calls, ElementsAre("url http://x/a", "url http://x/a"));
}

// Enter opens the page; Alt+Enter, on either Enter key, shows its Properties and opens
// nothing, as the window's keys reach the list.
TEST_F(PageCommandsTest, AltEnterShowsPropertiesAndEnterOpens) {
  AddRecord("a", "http://x/a");
  Make();
  view_->SetDetailView(true);
  view_->addActions(QList<QAction*>(actions_.all().begin(), actions_.all().end()));
  QTreeView* details = view_->details_view();
  Select({0});
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool properties;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, false},
      {Qt::Key_Enter, Qt::KeypadModifier, false},
      {Qt::Key_Return, Qt::AltModifier, true},
      {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.modifiers);
    view_->activateWindow();  // again after the sheet of the case before
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    details->setFocus();
    shell_.calls.clear();
    QString shown;
    if (c.properties) {
      WhenModal([&](QWidget* sheet) {
        shown = sheet->windowTitle();
        sheet->findChild<QPushButton*>("cancel")->click();
      });
    }
    QTest::keyClick(details, c.key, c.modifiers);
    if (c.properties) {
      EXPECT_EQ(shown, "Web Site Properties");
      EXPECT_THAT(shell_.calls, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(shell_.calls, ElementsAre("url http://x/a"));
    }
  }
}

// Add Page with an address the list holds selects that page's row and adds nothing.
TEST_F(PageCommandsTest, AddPageOfAListedAddressSelectsItsRow) {
  for (const char* name : {"a", "b", "c"}) AddRecord(name, std::string("http://x/") + name);
  Make();
  Select({0});
  WhenModal([](QWidget* dialog) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>("url"), "X/b");
    dialog->findChild<QPushButton*>("ok")->click();
  });
  actions_.Find(kIdAddPage)->trigger();
  EXPECT_EQ(document_.pages().size(), 3u);
  EXPECT_EQ(view_->SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(view_->details_view()->currentIndex().row(), 1);
}

TEST_F(OpenCommandTest, KeptTextOpensAsAPrivateLocalCopyAndAPlantedLinkIsLeftAlone) {
  PageRecord* page = AddRecord("a", "http://x/a", true);
  page->keep_local_copy = 1;
  page->body_lines = {"<html><head>", "<title>t</title>"};
  PageCommands& commands = Make();
  Select({0});
  commands.Open();
  const std::string copy = dir_.File("local.htm");
  EXPECT_THAT(shell_.calls, ElementsAre("file " + copy));
  EXPECT_EQ(std::filesystem::status(copy).permissions(), std::filesystem::perms(0600));
  ASSERT_TRUE(test::Await([&] { return page->changed == 0; }));

  // A link that someone put in its place: nothing opens, the user is told why, the link's
  // file is kept and the page stays changed.
  page->changed = 1;
  std::filesystem::remove(copy);
  test::WriteFileBytes(dir_.File("theirs"), std::vector<std::uint8_t>{'x'});
  std::filesystem::create_symlink(dir_.File("theirs"), copy);
  shell_.calls.clear();
  commands.Open();
  ASSERT_TRUE(test::Await([&] { return !answers_.shown.empty(); }));
  EXPECT_THAT(answers_.Texts(),
              ElementsAre(testing::StartsWith("Cannot write the local copy " + copy + ": ")));
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_EQ(test::ReadFileBytes(dir_.File("theirs")), std::vector<std::uint8_t>{'x'});
  EXPECT_TRUE(std::filesystem::is_symlink(copy));
  EXPECT_EQ(page->changed, 1);
}

// Open that does not reach the browser says why in a message box, and the page keeps its
// "Changed!" mark; the list is not changed.
TEST_F(OpenCommandTest, AnOpenThatFailsSaysWhyAndLeavesThePage) {
  const struct {
    const char* url;
    const char* shell_failure;
    const char* message;
  } cases[] = {
      {"http://x/a", "Cannot start /nonexistent/browser: No such file or directory",
       "Cannot start /nonexistent/browser: No such file or directory."},
      {"http://x/a", "xdg-open failed with exit status 3 (no program was found to open it)",
       "xdg-open failed with exit status 3 (no program was found to open it)."},
      {"javascript:alert(1)", "",
       "Pagewarden opens only http:// and https:// pages, and javascript:alert(1) is not one."},
      {"file:///etc/passwd", "",
       "Pagewarden opens only http:// and https:// pages, and file:///etc/passwd is not one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PageRecord* page = AddRecord("a", c.url, true);
    page->last_accessed = 1000;
    PageCommands& commands = Make();
    document_.SetModifiedFlag(false);
    answers_.shown.clear();
    shell_.failure = c.shell_failure;
    Select({0});
    commands.Open();
    ASSERT_TRUE(test::Await([&] { return !answers_.shown.empty(); }));
    EXPECT_THAT(answers_.Texts(), ElementsAre(c.message));
    EXPECT_EQ(StatusOf(page), "Changed!");
    EXPECT_EQ(page->last_accessed, 1000);
    EXPECT_FALSE(document_.IsModified());
    document_.RemovePage(page);
  }
}

// A start that reports after its page has left the list touches nothing.
TEST_F(OpenCommandTest, AReportForAPageNoLongerListedIsDropped) {
  PageRecord* page = AddRecord("a", "http://x/a", true);
  PageRecord* other = AddRecord("b", "http://x/b", true);
  PageCommands& commands = Make();
  Select({0});
  commands.Open();
  document_.RemovePage(page);  // before the report is taken from the event loop
  document_.SetModifiedFlag(false);
  QCoreApplication::processEvents();
  EXPECT_FALSE(document_.IsModified());
  EXPECT_EQ(other->changed, 1);
  EXPECT_TRUE(answers_.shown.empty());
}

TEST_F(PageCommandsTest, PropertiesHoldsThePagesLockWhileTheSheetIsOpen) {
  PageRecord* page = AddRecord("a", "http://x/a");
  Make();
  Select({0});
  bool shown = false;
  WhenModal([&](QWidget* sheet) {
    shown = sheet->windowTitle() == "Web Site Properties";
    std::thread other([&] {
      const bool locked = page->mutex().try_lock();
      EXPECT_FALSE(locked);
      if (locked) page->mutex().unlock();
    });
    other.join();
    sheet->findChild<QPushButton*>("cancel")->click();
  });
  actions_.Find(kIdEditProperties)->trigger();
  EXPECT_TRUE(shown);
  std::thread after([&] {
    const bool locked = page->mutex().try_lock();
    EXPECT_TRUE(locked);
    if (locked) page->mutex().unlock();
  });
  after.join();
}

TEST_F(PageCommandsTest, ImportAsksForTheFileAndReportsOneThatCannotBeOpened) {
  test::TempDir dir;
  const std::string bookmarks = dir.File("bookmarks.html");
  const std::string text = "<DT><A HREF=\"http://127.0.0.1:1/b\" ADD_DATE=\"12\">B</A>\n";
  test::WriteFileBytes(bookmarks, std::vector<std::uint8_t>(text.begin(), text.end()));
  queue_.HoldScansForTesting(true);
  Make();
  // Another file dialog of the program (Browse for a browser) was last in /usr/bin; the
  // import starts in the current folder all the same.
  QFileDialog(nullptr, QString(), QStringLiteral("/usr/bin"));
  WhenModal([&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->windowTitle(), "Import");
    EXPECT_EQ(files->directory().absolutePath().toStdString(), QDir::currentPath().toStdString());
    EXPECT_EQ(files->nameFilters(), (QStringList{"Bookmarks (*.htm *.html)", "All Files (*)"}));
    EXPECT_EQ(files->defaultSuffix(), "htm");
    auto* name = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(bookmarks));
    QTest::keyClick(name, Qt::Key_Return);
  });
  actions_.Find(kIdImportBookmarks)->trigger();
  ASSERT_EQ(document_.pages().size(), 1u);
  EXPECT_EQ(document_.pages().front()->description, "B");
  EXPECT_EQ(document_.pages().front()->first_scanned, 12);
  EXPECT_TRUE(answers_.shown.empty());

  // The next import starts where the last one took its file.
  WhenModal([&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->directory().absolutePath().toStdString(), dir.path());
    files->reject();
  });
  actions_.Find(kIdImportBookmarks)->trigger();
  EXPECT_EQ(document_.pages().size(), 1u);

  commands_->ImportBookmarksFrom(QString::fromStdString(dir.File("missing.html")));
  EXPECT_THAT(answers_.Texts(), ElementsAre("Unable to open bookmarks file."));
  EXPECT_EQ(document_.pages().size(), 1u);
}

// After an import the window's status bar says what became of the bookmarks.
TEST_F(PageCommandsTest, ImportSaysWhatItAddedAndSkipped) {
  test::TempDir dir;
  const std::string bookmarks = dir.File("bookmarks.html");
  const std::string text =
      "<DT><A HREF=\"http://127.0.0.1:1/a\">A</A>\n<DT><A HREF=\"http://127.0.0.1:1/b\">B</A>\n"
      "<DT><A HREF=\"HTTP://127.0.0.1:1/A\">A again</A>\n<DT><A HREF=\"javascript:go()\">J</A>\n";
  test::WriteFileBytes(bookmarks, std::vector<std::uint8_t>(text.begin(), text.end()));
  queue_.HoldScansForTesting(true);
  AddRecord("b", "http://127.0.0.1:1/b");
  Make();
  QMainWindow window;
  PageCommands commands(document_, *view_, actions_, answers_, shell_, &window);
  commands.ImportBookmarksFrom(QString::fromStdString(bookmarks));
  EXPECT_EQ(document_.pages().size(), 2u);
  EXPECT_EQ(window.statusBar()->currentMessage(),
            "Imported 1 bookmark; 2 already in the list, 1 not a web address.");
  EXPECT_TRUE(answers_.shown.empty());
}

// The window of a long import: its texts, and a width that shows its caption whole where a
// window manager draws it (the title with the program's name after it, in bold, beside an
// icon and three buttons of about a line each).
TEST(ImportProgress, ShowsItsTextsAndItsWholeCaption) {
  const QString program = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Pagewarden"));
  const std::unique_ptr<QProgressDialog> progress = PageCommands::MakeImportProgress(nullptr);
  progress->show();
  EXPECT_EQ(progress->windowTitle(), "Import");
  EXPECT_EQ(progress->labelText(), "Importing bookmarks...");
  auto* stop = progress->findChild<QPushButton*>();
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->text(), "Stop");
  QFont bold = progress->font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  EXPECT_GE(
      progress->width(),
      metrics.horizontalAdvance(QStringLiteral("Import \u2014 Pagewarden")) + 4 * metrics.height());
  QGuiApplication::setApplicationDisplayName(program);
}

TEST_F(PageCommandsTest, HomePageFollowsTheLaunchRule) {
  Make();
  actions_.Find(kIdHomePage)->trigger();
  settings_.SetString("Settings", "HomePage", "https://elsewhere.example/");
  document_.browser_settings().set_browser_path("/opt/browser");
  document_.browser_settings().set_launch_url(false);
  actions_.Find(kIdHomePage)->trigger();
  EXPECT_THAT(shell_.calls, ElementsAre(std::string("url ") + kDefaultHomePage,
                                        "program /opt/browser https://elsewhere.example/"));
}

// Every command of the menus, the keys and the context menu has a help topic, for F1 on its
// item and for What's This.
TEST(CommandHelp, EveryCommandHasATopic) {
  ActionCollection actions(nullptr);
  std::vector<QString> names(std::begin(kContextCommands), std::end(kContextCommands));
  for (const QAction* action : actions.all()) names.push_back(action->objectName());
  ASSERT_GT(names.size(), 35u);
  for (const QString& name : names) {
    EXPECT_FALSE(HelpTopicText(CommandTopic(name)).isEmpty()) << name.toStdString();
  }
}

HelpWindow* TheHelpWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* help = qobject_cast<HelpWindow*>(top); help != nullptr && help->isVisible()) {
      return help;
    }
  }
  return nullptr;
}

TEST_F(PageCommandsTest, HelpCommandsAndF1OnAMenuItem) {
  MakeView();
  QMainWindow frame;
  QMenu* edit = frame.menuBar()->addMenu("&Edit");
  edit->addAction(actions_.Find(kIdAddPage));
  frame.addActions(QList<QAction*>(actions_.all().begin(), actions_.all().end()));
  commands_ = std::make_unique<PageCommands>(document_, *view_, actions_, answers_, shell_, &frame);
  frame.show();

  actions_.Find(kIdHelpUsing)->trigger();
  ASSERT_NE(TheHelpWindow(), nullptr);
  EXPECT_EQ(TheHelpWindow()->browser()->documentTitle(), "Using Help");
  actions_.Find(kIdHelp)->trigger();  // F1 in the window
  EXPECT_EQ(TheHelpWindow()->browser()->documentTitle(), "Pagewarden Help");

  edit->popup(frame.mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(test::Await([&] { return edit->isVisible(); }));
  edit->setActiveAction(actions_.Find(kIdAddPage));
  QTest::keyClick(edit, Qt::Key_F1);
  EXPECT_FALSE(edit->isVisible());
  EXPECT_EQ(TheHelpWindow()->browser()->documentTitle(), "Edit > Add Page...");

  // Shift+F1, then a click on a menu item, shows that command's topic.
  actions_.Find(kIdContextHelp)->trigger();
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  EXPECT_EQ(frame.statusBar()->currentMessage(), "Select an object on which to get Help");
  EXPECT_THAT(actions_.Find(kIdAddPage)->whatsThis().toStdString(),
              ::testing::HasSubstr("Add New Page"));
  QWhatsThis::leaveWhatsThisMode();
  EXPECT_EQ(frame.statusBar()->currentMessage(), "");
  TheHelpWindow()->close();
  commands_.reset();
}

}  // namespace
}  // namespace pw
