#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include "history/version_store.h"
#include "model/unavailable_reason.h"
#include "support/test_http_server.h"
#include "support/test_util.h"
#include "view/empty_list_hint.h"
#include "view_fixture.h"

namespace pw::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

std::string OkResponse(const std::string& body) {
  return TestHttpServer::Response("HTTP/1.0 200 OK\r\nContent-Type: text/html", body);
}

using ViewTest = ViewFixture;

// The road of a scan as the list shows it: "Updating" while the check waits on its server,
// then "Changed!" (a first check always finds a change) or "Unavailable", and the count of
// changed pages sent after the update.
TEST_F(ViewTest, RowsFollowTheirScans) {
  TestHttpServer server;
  server.SetResponse("/held", OkResponse("<p>news</p>"));
  server.SetMode("/held", TestHttpServer::Mode::kHold);
  PageListView& view = MakeView();
  QSignalSpy counts(&view, &PageListView::changedCountChanged);

  PageRecord* held = document_.AddPage("Morning news", server.Url("/held"));
  PageRecord* gone = document_.AddPage(
      "Old blog", "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/");
  ASSERT_TRUE(Await([&] { return server.HeldCount() == 1 && StatusOf(gone) == "Unavailable"; }));
  EXPECT_EQ(StatusOf(held), "Updating");
  const QModelIndex gone_status = view.model().index(view.model().FindRow(gone), 1);
  EXPECT_EQ(
      view.model().data(gone_status, Qt::ToolTipRole).toString().toStdString(),
      std::string("Unavailable: ") + UnavailableReasonText(UnavailableReason::kConnectionRefused));
  EXPECT_EQ(view.model().RowAt(view.model().FindRow(held)).state, RowState::kUpdating);
  server.ReleaseHeld();
  ASSERT_TRUE(Await([&] { return ScansIdle() && StatusOf(held) == "Changed!"; }));
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn), ElementsAre("Morning news", "Old blog"));
  EXPECT_THAT(Column(PageListModel::kUrlColumn), ElementsAre(server.Url("/held"), gone->url));
  ASSERT_FALSE(counts.isEmpty());
  EXPECT_EQ(counts.last().at(0).toInt(), 1);
  EXPECT_EQ(view.model().RowAt(view.model().FindRow(held)).state, RowState::kChanged);
}

// Why a page is unavailable: the tooltip of its Status cell, and the text for the status bar
// while its row is current; a password in its address is never shown.
TEST_F(ViewTest, ReasonOfTheCurrentRowAndPasswordsHidden) {
  PageRecord* gone = AddRecord("Gone", "http://user:secret@gone.example/", false, false);
  gone->unavailable_reason = UnavailableReason::kNameNotFound;
  PageRecord* fine = AddRecord("Fine", "http://fine.example/");
  PageListView& view = MakeView();
  QSignalSpy reasons(&view, &PageListView::currentReasonChanged);
  PageListModel& model = view.model();
  const int gone_row = model.FindRow(gone);
  EXPECT_EQ(model.index(gone_row, PageListModel::kStatusColumn).data(Qt::ToolTipRole).toString(),
            "Unavailable: host name not found");
  for (int column : {PageListModel::kDescriptionColumn, PageListModel::kUrlColumn}) {
    EXPECT_FALSE(model.index(gone_row, column).data(Qt::ToolTipRole).isValid()) << column;
  }
  EXPECT_EQ(model.index(gone_row, PageListModel::kUrlColumn).data().toString(),
            "http://user:***@gone.example/");

  QItemSelectionModel* selection = view.details_view()->selectionModel();
  selection->setCurrentIndex(model.index(gone_row, 0), QItemSelectionModel::ClearAndSelect);
  selection->setCurrentIndex(model.index(model.FindRow(fine), 0),
                             QItemSelectionModel::ClearAndSelect);
  selection->setCurrentIndex(model.index(gone_row, 0), QItemSelectionModel::ClearAndSelect);
  {
    PageLock lock(gone->mutex());  // a check reached it meanwhile
    gone->header = "HTTP/1.0 200 OK\r\n";
    gone->unavailable_reason = UnavailableReason::kNone;
    view_->OnUpdate(ListChange::kPageChanged, gone);
  }
  QStringList texts;
  for (const QList<QVariant>& sent : reasons) texts << sent.at(0).toString();
  EXPECT_EQ(texts, (QStringList{"Unavailable: host name not found", "",
                                "Unavailable: host name not found", ""}));
}

// The state is the first rule that holds: queued, then no header, then changed. The Status
// sort orders by those codes, also after a save, which forgets the codes the rows were
// shown with.
TEST_F(ViewTest, RowStateRuleAndTheStatusSort) {
  PageRecord* plain = AddRecord("a plain", "http://a/");
  PageRecord* changed = AddRecord("b changed", "http://b/", true);
  PageRecord* unreachable = AddRecord("c unreachable and changed", "http://c/", true, false);
  PageRecord* queued = AddRecord("d queued and unreachable", "http://d/", true, false);
  PageListView& view = MakeView();
  queue_.HoldScansForTesting(true);  // queued, never started
  queue_.QueueScan(&document_, queued);

  EXPECT_EQ(StatusOf(plain), "");
  EXPECT_EQ(StatusOf(changed), "Changed!");
  EXPECT_EQ(StatusOf(unreachable), "Unavailable");
  EXPECT_EQ(StatusOf(queued), "Updating");

  TempDir folder;
  ASSERT_TRUE(document_.SaveAs(folder.File("list.vgl")));
  QHeaderView* header = view.details_view()->header();
  view.SetDetailView(true);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
  EXPECT_THAT(Column(PageListModel::kStatusColumn),
              ElementsAre("", "Updating", "Changed!", "Unavailable"));
  // A second click on the same heading sorts the other way round.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
  EXPECT_THAT(Column(PageListModel::kStatusColumn),
              ElementsAre("Unavailable", "Changed!", "Updating", ""));
}

// Each click on a heading sorts by its column, ascending at first and reversed by a click on
// the same heading again, and the heading shows which way. Equal rows keep their order both
// ways, the selection stays on its pages, and a rebuilt list (in label order again) shows no
// mark.
TEST_F(ViewTest, HeadingClicksSortBothWaysStablyAndMarkTheOrder) {
  AddRecord("a", "http://x/3");
  AddRecord("b", "http://x/1");
  PageRecord* c = AddRecord("c", "http://x/2", true);
  AddRecord("d", "http://x/1");
  PageRecord* e = AddRecord("e", "http://x/3");
  PageListView& view = MakeView();
  view.SetDetailView(true);
  QHeaderView* header = view.details_view()->header();
  EXPECT_FALSE(header->isSortIndicatorShown());
  view.SelectRow(view.model().FindRow(c));
  view.details_view()->selectionModel()->select(
      view.model().index(view.model().FindRow(e), 0),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);

  const struct {
    int column;
    Qt::SortOrder order;
    std::vector<std::string> descriptions;
  } clicks[] = {
      {PageListModel::kUrlColumn, Qt::AscendingOrder, {"b", "d", "c", "a", "e"}},
      {PageListModel::kUrlColumn, Qt::DescendingOrder, {"a", "e", "c", "b", "d"}},
      {PageListModel::kUrlColumn, Qt::AscendingOrder, {"b", "d", "c", "a", "e"}},
      {PageListModel::kDescriptionColumn, Qt::AscendingOrder, {"a", "b", "c", "d", "e"}},
      {PageListModel::kStatusColumn, Qt::AscendingOrder, {"a", "b", "d", "e", "c"}},
      {PageListModel::kStatusColumn, Qt::DescendingOrder, {"c", "a", "b", "d", "e"}},
  };
  for (const auto& click : clicks) {
    SCOPED_TRACE(testing::Message() << click.column << " " << click.order);
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(click.column) + 5, header->height() / 2));
    EXPECT_EQ(Column(PageListModel::kDescriptionColumn), click.descriptions);
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), click.column);
    EXPECT_EQ(header->sortIndicatorOrder(), click.order);
    EXPECT_THAT(view.SelectedPages(), ::testing::UnorderedElementsAre(c, e));
    EXPECT_EQ(view.details_view()->currentIndex().row(), view.model().FindRow(c));
  }

  view.SetShowOnlyNew(false);  // a rebuild
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn), ElementsAre("a", "b", "c", "d", "e"));
  EXPECT_FALSE(header->isSortIndicatorShown());
  // The first click after it sorts ascending again.
  QTest::mouseClick(
      header->viewport(), Qt::LeftButton, {},
      QPoint(header->sectionViewportPosition(PageListModel::kUrlColumn) + 5, header->height() / 2));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn), ElementsAre("b", "d", "c", "a", "e"));
}

// A page without a description is called by its URL (its password hidden) in both views, in
// the label order and in the notice of changed pages; editing its label starts from the
// empty description, which stays empty in the page.
TEST_F(ViewTest, APageWithoutDescriptionIsLabelledByItsUrl) {
  TestHttpServer server;
  server.SetResponse("/page", OkResponse("text"));
  AddRecord("alpha", "http://a.example/");
  PageRecord* nameless = AddRecord("", "http://user:secret@b.example/");
  AddRecord("zulu", "http://z.example/");
  PageListView& view = MakeView();
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn),
              ElementsAre("alpha", "http://user:***@b.example/", "zulu"));
  AddRecord("", "http://q.example/");  // inserted by its label
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn),
              ElementsAre("alpha", "http://q.example/", "http://user:***@b.example/", "zulu"));
  EXPECT_EQ(nameless->description, "");

  for (bool details : {false, true}) {
    SCOPED_TRACE(details ? "details" : "large icons");
    view.SetDetailView(details);
    const QModelIndex index = view.model().index(view.model().FindRow(nameless), 0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), "http://user:***@b.example/");
    view.EditLabel(nameless);
    auto* editor = qobject_cast<QLineEdit*>(view.LabelEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "");
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(Await([&] { return !view.IsEditingLabel(); }));
  }

  QSignalSpy notices(timers_.get(), &ScanTimers::pagesTurnedChanged);
  PageRecord* scanned = AddRecord("", server.Url("/page"));
  queue_.QueueScan(&document_, scanned);
  ASSERT_TRUE(Await([&] { return ScansIdle() && !notices.isEmpty(); }));
  EXPECT_EQ(notices.front().at(0).toStringList(),
            QStringList{QString::fromStdString(server.Url("/page"))});
}

// The notice of a pass of scans names each page it turned with the first words its change
// added, where the history has them; and the status bar's reason of the current row is
// never the tooltip's summary of a change.
TEST_F(ViewTest, TheNoticeNamesPagesWithTheFirstWordsTheyAdded) {
  setenv("TZ", "UTC", 1);
  tzset();
  TestHttpServer server;
  server.SetResponse("/a", OkResponse("<p>The council met</p>"));
  server.SetResponse("/b", OkResponse("<p>b</p>"));
  test::TempDir dir;
  const std::unique_ptr<history::VersionStore> store =
      history::VersionStore::Open(dir.File("history.sqlite")).store;
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Add(server.Url("/a"), {1797710400, "HTTP/1.0 200 OK", "text/html", "x"},
                         {3, 0, "The council met"}));
  PageListView& view = MakeView();
  view.change_summaries().SetStore(store.get());
  QSignalSpy notices(timers_.get(), &ScanTimers::pagesTurnedChanged);
  QSignalSpy reasons(&view, &PageListView::currentReasonChanged);
  PageRecord* a = AddRecord("A news", server.Url("/a"));
  PageRecord* b = AddRecord("B blog", server.Url("/b"));
  const std::vector<PageRecord*> pages{a, b};
  queue_.QueueScans(&document_, pages);
  ASSERT_TRUE(Await([&] { return ScansIdle() && !notices.isEmpty(); }));
  EXPECT_THAT(
      notices.front().at(0).toStringList(),
      ::testing::UnorderedElementsAre(QString::fromUtf8("A news: \u201cThe council met\u201d"),
                                      QStringLiteral("B blog")));
  const int row = view.model().FindRow(a);
  EXPECT_EQ(view.model().index(row, PageListModel::kStatusColumn).data(Qt::ToolTipRole).toString(),
            QString::fromUtf8("+3 words, \u22120 words, Sat 20:00"));
  view.SelectRow(row);
  EXPECT_TRUE(reasons.isEmpty());
}

// Only Updated Pages lists the pages in the changed state; a queued one leaves the list and
// comes back when its scan ends with the flag still set. The count takes in hidden pages,
// and a list emptied by the filter shows no hint card.
TEST_F(ViewTest, OnlyUpdatedPagesFilter) {
  PageRecord* changed = AddRecord("changed", "http://a/", true);
  AddRecord("seen", "http://b/");
  AddRecord("changed but unreachable", "http://c/", true, false);
  PageListView& view = MakeView();
  actions_.Find(kIdViewOnlyUpdated)->trigger();
  EXPECT_TRUE(view.ShowOnlyNew());
  EXPECT_TRUE(actions_.Find(kIdViewOnlyUpdated)->isChecked());
  EXPECT_FALSE(actions_.Find(kIdViewAllPages)->isChecked());
  EXPECT_THAT(Column(0), ElementsAre("changed"));
  EXPECT_EQ(view.ChangedCount(), 2);

  queue_.HoldScansForTesting(true);
  queue_.QueueScan(&document_, changed);
  EXPECT_THAT(Column(0), ElementsAre());
  EXPECT_EQ(view.empty_list_hint(), nullptr);
  queue_.StopAllScans();  // off the waiting list, nothing stored: changed as before
  EXPECT_THAT(Column(0), ElementsAre("changed"));

  actions_.Find(kIdViewAllPages)->trigger();
  EXPECT_THAT(Column(0), ElementsAre("changed", "changed but unreachable", "seen"));
}

// A report for a page that is not (or no longer) in the document changes nothing and
// sends no count.
TEST_F(ViewTest, ReportOfAPageOutsideTheDocumentChangesNothing) {
  AddRecord("kept", "http://a/", true);
  PageListView& view = MakeView();
  QSignalSpy counts(&view, &PageListView::changedCountChanged);
  PageRecord stray;
  stray.description = "stray";
  view.OnPageScanStateChanged(&stray);
  EXPECT_THAT(Column(0), ElementsAre("kept"));
  EXPECT_TRUE(counts.isEmpty());
}

// Rows are inserted where the label order puts them, each after its equal labels.
TEST_F(ViewTest, NewRowsGoInLabelOrder) {
  MakeView();
  for (const char* name : {"beta", "Alpha", "gamma", "alpha", "Beta"}) AddRecord(name, "http://x/");
  EXPECT_THAT(Column(0), ElementsAre("Alpha", "alpha", "beta", "Beta", "gamma"));
}

// Rows are found by their page after inserts and removals anywhere in the list, and after
// a sort.
TEST_F(ViewTest, RowsAreFoundByTheirPage) {
  PageListView& view = MakeView();
  std::vector<PageRecord*> pages;
  for (int i = 0; i < 60; ++i) {
    pages.push_back(
        AddRecord("page " + std::to_string((i * 37) % 60), "http://x/" + std::to_string(i)));
  }
  for (int i = 0; i < 60; i += 7) document_.RemovePage(pages[static_cast<std::size_t>(i)]);
  const PageListModel& model = view.model();
  auto expect_consistent = [&] {
    ASSERT_EQ(model.rowCount(), 60 - 9);
    for (int row = 0; row < model.rowCount(); ++row)
      EXPECT_EQ(model.FindRow(model.PageAt(row)), row);
  };
  expect_consistent();
  view.model().SortByColumn(PageListModel::kUrlColumn);
  expect_consistent();
  AddRecord("page 00", "http://x/new");
  EXPECT_EQ(model.RowAt(model.FindRow(document_.pages().back().get())).description, "page 00");
}

// A reload counts the changed pages once, at its end, however many rows it inserts.
TEST_F(ViewTest, ReloadCountsOnce) {
  for (int i = 0; i < 50; ++i) AddRecord("page " + std::to_string(i), "http://x/", i % 5 == 0);
  PageListView& view = MakeView();
  QSignalSpy counts(&view, &PageListView::changedCountChanged);
  view_->OnUpdate(ListChange::kRebuild, nullptr);
  ASSERT_EQ(counts.size(), 1);
  EXPECT_EQ(counts.front().at(0).toInt(), 10);
  EXPECT_EQ(view.model().rowCount(), 50);
}

// The count follows every change of a flag that a notice reports, and a removed page.
TEST_F(ViewTest, ChangedCountFollowsHints) {
  PageRecord* a = AddRecord("a", "http://a/", true);
  PageRecord* b = AddRecord("b", "http://b/", true);
  PageListView& view = MakeView();
  EXPECT_EQ(view.ChangedCount(), 2);
  {
    PageLock lock(a->mutex());
    a->changed = 0;
    view_->OnUpdate(ListChange::kPageChanged, a);
  }
  EXPECT_EQ(view.ChangedCount(), 1);
  document_.RemovePage(b);
  EXPECT_EQ(view.ChangedCount(), 0);
  document_.MarkAllPagesAsSeen();
  EXPECT_EQ(view.ChangedCount(), 0);
}

// The selection helpers give pages in row order, whatever order they were selected in, and
// both modes share one selection.
TEST_F(ViewTest, SelectionHelpers) {
  for (const char* name : {"one", "three", "two"}) AddRecord(name, "http://x/");
  PageListView& view = MakeView();
  EXPECT_EQ(view.GetSelectedPage(), nullptr);
  QItemSelectionModel* selection = view.details_view()->selectionModel();
  EXPECT_EQ(selection, view.icons_view()->selectionModel());
  const PageListModel& model = view.model();
  selection->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(view.GetSelectedPage(), model.PageAt(0));
  EXPECT_EQ(view.SelectedPages(), (std::vector<PageRecord*>{model.PageAt(0), model.PageAt(2)}));
  EXPECT_EQ(view.SelectedCount(), 2);

  view.SetDetailView(true);
  view.SetDetailView(false);
  EXPECT_EQ(view.SelectedCount(), 2);
  view.SelectRow(7);  // past the end: the last row alone
  EXPECT_EQ(view.SelectedPages(), (std::vector<PageRecord*>{model.PageAt(2)}));

  // Cells of one row in different columns count as that row once.
  selection->select(model.index(0, 2), QItemSelectionModel::ClearAndSelect);
  selection->select(model.index(0, 0), QItemSelectionModel::Select);
  selection->select(model.index(1, 1), QItemSelectionModel::Select);
  EXPECT_EQ(view.SelectedRows(), (std::vector<int>{0, 1}));
  EXPECT_EQ(view.SelectedCount(), 2);
  EXPECT_EQ(view.GetSelectedPage(), model.PageAt(0));
}

// An in-place label edit ends in labelEdited with the text, or in labelEditCancelled on
// Escape; the view leaves the page itself to the rename command. A refresh of the row
// meanwhile keeps what the user typed.
TEST_F(ViewTest, LabelEditEndsAcceptedOrCancelled) {
  PageRecord* page = AddRecord("old name", "http://x/");
  for (bool details : {false, true}) {
    SCOPED_TRACE(details ? "details" : "large icons");
    PageListView& view = MakeView();
    view.SetDetailView(details);
    QSignalSpy edited(&view, &PageListView::labelEdited);
    QSignalSpy cancelled(&view, &PageListView::labelEditCancelled);

    view.EditLabel(page);
    ASSERT_TRUE(view.IsEditingLabel());
    auto* editor = qobject_cast<QLineEdit*>(view.LabelEditor());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "new name");
    view_->OnUpdate(ListChange::kPageChanged, page);  // a scan's report meanwhile
    EXPECT_EQ(editor->text(), "new name");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(Await([&] { return !view.IsEditingLabel(); }));
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.front().at(0).value<PageRecord*>(), page);
    EXPECT_EQ(edited.front().at(1).toString(), "new name");
    EXPECT_TRUE(cancelled.isEmpty());
    EXPECT_EQ(page->description, "old name");

    view.EditLabel(page);
    ASSERT_TRUE(view.IsEditingLabel());
    QTest::keyClick(view.LabelEditor(), Qt::Key_Escape);
    ASSERT_TRUE(Await([&] { return !view.IsEditingLabel(); }));
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_EQ(cancelled.front().at(0).value<PageRecord*>(), page);
    EXPECT_EQ(edited.size(), 1);
  }
}

// Renaming in Large Icons edits the label within its cell, below the picture, however long
// the label is or grows while typing: the neighbouring icons stay in view. The text scrolls
// in the editor and is kept whole.
TEST_F(ViewTest, LargeIconLabelEditorStaysInItsCell) {
  const std::string long_label = "City council agenda and minutes of the last meeting";
  AddRecord("Bakery", "http://x/a");
  PageRecord* page = AddRecord(long_label, "http://x/b");
  AddRecord("Concert tickets", "http://x/c");
  PageListView& view = MakeView();
  view.SetDetailView(false);
  QListView* icons = view.icons_view();
  icons->doItemsLayout();
  QApplication::processEvents();
  const QModelIndex index = view.model().index(view.model().FindRow(page), 0);
  const QRect cell = icons->visualRect(index);
  ASSERT_GT(icons->visualRect(view.model().index(2, 0)).left(), cell.right());  // in one row

  view.EditLabel(page);
  auto* editor = qobject_cast<QLineEdit*>(view.LabelEditor());
  ASSERT_NE(editor, nullptr);
  const std::string typed(80, 'x');
  for (const std::string& step : {std::string(), typed}) {
    SCOPED_TRACE(step.size());
    if (!step.empty()) {
      editor->end(false);
      QTest::keyClicks(editor, QString::fromStdString(step));
    }
    QApplication::processEvents();
    const QRect at = editor->geometry();
    EXPECT_GE(at.left(), cell.left());
    EXPECT_LE(at.right(), cell.right());
    EXPECT_GE(at.top(), cell.top() + icons->iconSize().height());  // below the picture
    EXPECT_LE(at.bottom(), cell.bottom());
    EXPECT_GE(at.height(), editor->sizeHint().height());  // a whole line, not cut
  }
  EXPECT_EQ(editor->text().toStdString(), long_label + typed);
  QTest::keyClick(editor, Qt::Key_Escape);
  ASSERT_TRUE(Await([&] { return !view.IsEditingLabel(); }));
}

// One notice for a pass of scans, naming the pages it turned "Changed!": not a page that was
// changed already, nor one the user has seen before the pass ended.
TEST_F(ViewTest, OneNoticeNamesThePagesAPassTurnedChanged) {
  TestHttpServer server;
  for (const char* path : {"/a", "/b", "/c", "/d"}) server.SetResponse(path, OkResponse(path));
  server.SetMode("/d", TestHttpServer::Mode::kHold);
  PageRecord* a = AddRecord("Alpha", server.Url("/a"));
  AddRecord("Beta", server.Url("/b"));
  AddRecord("Gamma", server.Url("/c"), true);  // changed before the pass
  AddRecord("Delta", server.Url("/d"));
  MakeView();
  QSignalSpy notices(timers_.get(), &ScanTimers::pagesTurnedChanged);

  document_.ScanAllNow();
  ASSERT_TRUE(Await([&] { return server.HeldCount() == 1 && queue_.RunningCount() == 1; }));
  ASSERT_TRUE(Await([&] { return StatusOf(a) == "Changed!"; }));
  EXPECT_TRUE(notices.isEmpty());  // not while a scan of the pass still runs
  {
    PageLock lock(a->mutex());  // the user saw Alpha meanwhile
    a->changed = 0;
    view_->OnUpdate(ListChange::kPageChanged, a);
  }
  server.ReleaseHeld();
  ASSERT_TRUE(Await([&] { return ScansIdle() && !notices.isEmpty(); }));
  QApplication::processEvents();
  ASSERT_EQ(notices.size(), 1);
  EXPECT_EQ(notices.front().at(0).toStringList(), (QStringList{"Beta", "Delta"}));
}

// A large icon's label fits its cell in two lines at most: the start on the first, broken at
// a word where one fits, and the end on the second, so that labels that begin alike stay
// apart. A label that fits stays whole.
TEST(LargeIconLabel, TwoLinesKeepTheStartAndTheEnd) {
  const QFontMetrics metrics(QApplication::font());
  const int width = metrics.horizontalAdvance("Weather forecas");  // "Weather forecast" is not
  const struct {
    QString label;
    QString first_line;  // empty: the label is kept whole
    QString ends_with;
  } cases[] = {
      {"Weather", "", "Weather"},
      {"Weather forecast for the city of Amsterdam", "Weather", "Amsterdam"},
      {"Weather forecast for the city of Amstelveen", "Weather", "Amstelveen"},
      {"http://www.example.org/weather/amsterdam", "", "amsterdam"},
  };
  QStringList shown;
  for (const auto& c : cases) {
    const QString text = LargeIconLabel(c.label, metrics, width);
    SCOPED_TRACE(text.toStdString());
    shown.push_back(text);
    const QStringList lines = text.split(QChar::LineSeparator);
    ASSERT_LE(lines.size(), 2);
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width);
    EXPECT_TRUE(text.endsWith(c.ends_with));
    if (c.first_line.isEmpty() && lines.size() == 1) {
      EXPECT_EQ(text, c.label);
    } else if (!c.first_line.isEmpty()) {
      EXPECT_EQ(lines.front(), c.first_line);
    } else {
      EXPECT_TRUE(c.label.startsWith(lines.front()));  // cut inside its one long word
    }
  }
  EXPECT_NE(shown[1], shown[2]);
}

// Large Icons fills rows from the top left and wraps them at the right edge, at every width,
// so no icon is cut off there; a long label's tooltip holds all of it and why the page is
// unavailable.
TEST_F(ViewTest, LargeIconsWrapAtTheRightEdgeAndTellTheWholeLabel) {
  for (const char* city : {"Amsterdam", "Amstelveen", "Antwerp", "Barcelona", "Berlin", "Bern",
                           "Brussels", "Budapest", "Copenhagen", "Dublin", "Edinburgh", "Geneva"}) {
    AddRecord(std::string("Weather forecast for the city of ") + city,
              std::string("http://x/") + city);
  }
  PageListView& view = MakeView();
  PageRecord* unreachable = view.model().PageAt(0);  // Amstelveen
  unreachable->header.clear();
  unreachable->unavailable_reason = UnavailableReason::kConnectionRefused;
  view_->OnUpdate(ListChange::kPageChanged, unreachable);
  view.SetDetailView(false);
  QListView* icons = view.icons_view();
  for (int width : {260, 430, 700}) {
    SCOPED_TRACE(width);
    view.resize(width, 200);
    icons->doItemsLayout();
    QApplication::processEvents();
    for (int row = 0; row < view.model().rowCount(); ++row) {
      const QRect cell = icons->visualRect(view.model().index(row, 0));
      EXPECT_GE(cell.left(), 0) << row;
      EXPECT_LE(cell.right(), icons->viewport()->width() - 1) << row;
    }
  }

  const QModelIndex first = view.model().index(0, 0);
  icons->scrollTo(first);
  const QPoint at = icons->visualRect(first).center();
  QHelpEvent help(QEvent::ToolTip, at, icons->viewport()->mapToGlobal(at));
  QApplication::sendEvent(icons->viewport(), &help);
  EXPECT_EQ(QToolTip::text().toStdString(),
            "Weather forecast for the city of Amstelveen\nUnavailable: connection refused");
  QToolTip::hideText();
}

// Queueing a long list costs one pass over its rows: one changed count, and dataChanged in
// spans of rows rather than one per row. A stop's reports are all applied when it returns.
TEST_F(ViewTest, QueueingALongListRefreshesItsRowsInOnePass) {
  constexpr int kPages = 40;
  for (int i = 0; i < kPages; ++i) {
    AddRecord("page " + std::to_string(100 + i), "http://a/" + std::to_string(i));
  }
  PageListView& view = MakeView();
  QSignalSpy counts(&view, &PageListView::changedCountChanged);
  QSignalSpy changes(&view.model(), &QAbstractItemModel::dataChanged);
  queue_.HoldScansForTesting(true);  // queued, never started
  document_.ScanAllNow();
  EXPECT_EQ(counts.size(), 1);
  EXPECT_LE(changes.size(), 4);
  std::vector<bool> covered(kPages, false);
  for (const QList<QVariant>& change : changes) {
    const int top = change.at(0).toModelIndex().row();
    const int bottom = change.at(1).toModelIndex().row();
    for (int row = top; row <= bottom; ++row) covered[static_cast<std::size_t>(row)] = true;
  }
  EXPECT_EQ(std::count(covered.begin(), covered.end(), true), kPages);
  EXPECT_THAT(Column(PageListModel::kStatusColumn), Each(std::string("Updating")));

  queue_.StopAllScans();
  EXPECT_THAT(Column(PageListModel::kStatusColumn), Each(std::string("")));
  EXPECT_EQ(counts.size(), 2);
}

// Real scans, their reports applied in batches: every row ends as its check left it, the
// last count is the number of changed pages, and under Only Updated Pages the rows of the
// pages a second pass changed come back while the others stay out.
TEST_F(ViewTest, BatchedScanReportsLeaveEveryRowRight) {
  TestHttpServer server;
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/";
  constexpr int kPages = 60;
  std::vector<std::string> reachable;
  std::vector<std::string> all;
  std::vector<std::string> statuses;
  for (int i = 0; i < kPages; ++i) {
    const std::string name = "page " + std::to_string(100 + i);
    const std::string path = "/" + std::to_string(i);
    const bool refuses = i % 3 == 2;
    if (!refuses) {
      server.SetResponse(path, OkResponse("<p>first " + path + "</p>"));
      reachable.push_back(name);
    }
    AddRecord(name, refuses ? refused + std::to_string(i) : server.Url(path));
    all.push_back(name);
    statuses.push_back(refuses ? "Unavailable" : "Changed!");
  }
  PageListView& view = MakeView();
  QSignalSpy counts(&view, &PageListView::changedCountChanged);
  auto settled = [&] { return ScansIdle() && !queue_.ScanReportsOnTheirWay(); };

  document_.ScanAllNow();
  ASSERT_TRUE(Await([&] { return settled() && Column(PageListModel::kStatusColumn) == statuses; }));
  EXPECT_EQ(Column(PageListModel::kDescriptionColumn), all);
  EXPECT_EQ(view.ChangedCount(), static_cast<int>(reachable.size()));
  ASSERT_FALSE(counts.isEmpty());
  EXPECT_EQ(counts.last().at(0).toInt(), static_cast<int>(reachable.size()));

  actions_.Find(kIdViewOnlyUpdated)->trigger();
  EXPECT_EQ(Column(PageListModel::kDescriptionColumn), reachable);
  document_.MarkAllPagesAsSeen();
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn), ElementsAre());
  std::vector<std::string> changed_again;
  for (int i = 0; i < kPages; i += 6) {  // every other reachable page, in label order
    server.SetResponse("/" + std::to_string(i), OkResponse("<p>second</p>"));
    changed_again.push_back("page " + std::to_string(100 + i));
  }
  document_.ScanAllNow();
  ASSERT_TRUE(Await(
      [&] { return settled() && Column(PageListModel::kDescriptionColumn) == changed_again; }));
  EXPECT_THAT(Column(PageListModel::kStatusColumn), Each(std::string("Changed!")));
  EXPECT_EQ(view.ChangedCount(), static_cast<int>(changed_again.size()));
  EXPECT_EQ(counts.last().at(0).toInt(), static_cast<int>(changed_again.size()));
}

// A page deleted after its report was noted and before the pass is left alone by the pass
// (the sanitizer builds see any touch of it); the other reports still apply.
TEST_F(ViewTest, APageDeletedBeforeThePassIsLeftAlone) {
  PageRecord* kept = AddRecord("kept", "http://a/");
  PageRecord* gone = AddRecord("gone", "http://b/", true);
  PageListView& view = MakeView();
  {
    PageLock lock(kept->mutex());
    kept->changed = 1;  // as a check stores it
  }
  view.OnPageScanStateChanged(gone);
  view.OnPageScanStateChanged(kept);
  document_.RemovePage(gone);  // not queued: destroyed at once
  ASSERT_TRUE(Await([&] { return StatusOf(kept) == "Changed!"; }));
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn), ElementsAre("kept"));
  EXPECT_EQ(view.ChangedCount(), 1);
}

// A page whose scan turned it changed is named by the notice even when the list is rebuilt
// (a switch to Only Updated Pages) before its report's pass.
TEST_F(ViewTest, TheNoticeNamesAPageReportedJustBeforeAReload) {
  PageRecord* page = AddRecord("Morning news", "http://a/");
  AddRecord("Old blog", "http://b/");
  PageListView& view = MakeView();
  QSignalSpy notices(timers_.get(), &ScanTimers::pagesTurnedChanged);
  {
    PageLock lock(page->mutex());
    page->changed = 1;
  }
  view.OnPageScanStateChanged(page);
  actions_.Find(kIdViewOnlyUpdated)->trigger();
  EXPECT_THAT(Column(PageListModel::kDescriptionColumn), ElementsAre("Morning news"));
  ASSERT_TRUE(Await([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices.front().at(0).toStringList(), QStringList{"Morning news"});
}

// The layout settings: stored widths are used, bad ones give the defaults; closing in Large
// Icons keeps the stored widths, closing in Details writes them.
TEST_F(ViewTest, LayoutSettings) {
  const struct {
    const char* stored;
    int widths[3];
  } cases[] = {{"200 50 300", {200, 50, 300}}, {"12 x", {150, 0, 400}}, {"", {150, 0, 400}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    settings_.SetString("Vigilon", "Columns", c.stored);
    PageListView& view = MakeView();
    EXPECT_EQ(view.details_view()->columnWidth(0), c.widths[0]);
    if (c.widths[1] != 0) {
      EXPECT_EQ(view.details_view()->columnWidth(1), c.widths[1]);
    } else {
      EXPECT_GE(view.details_view()->columnWidth(1), 75);  // fits "Unavailable"
    }
    EXPECT_EQ(view.details_view()->columnWidth(2), c.widths[2]);
  }

  settings_.SetString("Vigilon", "Columns", "200 50 300");
  settings_.SetInt("Vigilon", "DetailView", 1);
  MakeView().SetDetailView(false);
  view_.reset();
  EXPECT_EQ(settings_.GetInt("Vigilon", "DetailView", -1), 0);
  EXPECT_EQ(settings_.GetString("Vigilon", "Columns", ""), "200 50 300");

  PageListView& view = MakeView();
  EXPECT_FALSE(view.IsDetailView());
  view.SetDetailView(true);
  view.details_view()->setColumnWidth(1, 90);
  view.SetShowOnlyNew(true);
  view_.reset();
  EXPECT_EQ(settings_.GetInt("Vigilon", "DetailView", -1), 1);
  EXPECT_EQ(settings_.GetString("Vigilon", "Columns", ""), "200 90 300");
  EXPECT_EQ(settings_.GetInt("Vigilon", "ShowOnlyNew", -1), 1);
  EXPECT_TRUE(MakeView().ShowOnlyNew());
}

// The first timer tick comes as soon as the event loop runs and queues the due pages.
TEST_F(ViewTest, FirstScanPassRunsOnceTheLoopRuns) {
  TestHttpServer server;
  server.SetResponse("/due", OkResponse("due"));
  PageRecord* due = AddRecord("never scanned", server.Url("/due"));
  due->frequency = kDaily;
  PageRecord* manual = AddRecord("manual", server.Url("/due"));
  MakeView();
  EXPECT_EQ(StatusOf(due), "");
  ASSERT_TRUE(Await([&] { return StatusOf(due) == "Changed!"; }));
  ASSERT_TRUE(Await([&] { return ScansIdle(); }));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(StatusOf(manual), "");
}

}  // namespace
}  // namespace pw::test
