#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "document/page_list.h"
#include "document/scan_scheduler.h"
#include "scan/scan_queue.h"
#include "view/change_summaries.h"
#include "view/empty_list_hint.h"
#include "view/page_list_model.h"

class QAbstractItemView;
class QFontMetrics;
class QListView;
class QModelIndex;
class QStackedLayout;
class QTreeView;

namespace pw {

namespace platform {
class Settings;
}
class ActionCollection;
class LabelDelegate;

// A label as a large icon shows it in `width` pixels: whole when it fits, else in two
// lines (joined by QChar::LineSeparator), the first from the start, broken at a word where
// it can be, the second the rest with its end kept and the elision in front of that.
QString LargeIconLabel(const QString& label, const QFontMetrics& metrics, int width);

// The list window: one row per page of the document with its description, state and URL,
// in Details mode (a tree view with three columns) or Large Icons mode (rows of icons from
// the top left); both views share one model and one selection. Keeps the rows current
// from the document's notices and the scan queue's reports, applies the Only Updated Pages
// filter, sorts by a clicked column, shows the hint card over an empty document, reports
// the number of changed pages after every update, and tells the scan scheduler of each page
// that a scan's report turned changed. The commands that act on pages are connected from
// outside to the actions and to the signals and helpers below. UI thread only; the
// document, the settings and the scheduler must outlive it.
class PageListView final : public QWidget, public DocumentObserver, public PageStateSink {
  Q_OBJECT

 public:
  // Scan reports are noted and their rows refreshed together, once a frame, in passes of
  // at most kApplySlice so that a long list's reports never keep input waiting.
  static constexpr int kReportFrameMs = 16;
  static constexpr std::chrono::milliseconds kApplySlice{4};
  // A pass refreshes its pages in chunks of this many (RefreshPageRows of each), and looks
  // at the time after each.
  static constexpr std::size_t kApplyChunk = 512;

  // Reads "ShowOnlyNew", "DetailView" and "Columns", becomes the document's observer and
  // the scan queue's view and connects the view commands (modes, filter) of `actions`.
  // The pages that scans turn changed go to `scheduler`, when there is one, for its notice.
  PageListView(PageList& document, platform::Settings& settings, ActionCollection& actions,
               ScanScheduler* scheduler = nullptr, QWidget* parent = nullptr);
  // Saves the layout and "ShowOnlyNew" and leaves the document and the queue.
  ~PageListView() override;
  PageListView(const PageListView&) = delete;
  PageListView& operator=(const PageListView&) = delete;

  // The document's notices: kRebuild reloads, kPageChanged refreshes a page's row,
  // kPageRemoved deletes it, kPageAdded inserts it.
  void OnUpdate(ListChange change, PageRecord* page) override;
  // Many pages gone at once: their rows leave in a few contiguous ranges (or in one reset
  // of the list when they are scattered), with one count and one hint card check.
  void OnPagesRemoved(std::span<PageRecord* const> pages) override;
  // kPageChanged between these is held back and refreshes every page's row in one pass at
  // the end: ranges of changed rows, rows that leave the filtered list removed together.
  void BeginUpdates() override;
  void EndUpdates() override;
  // The scan queue: a page was queued, left the queue or got its results. Noted; its row
  // is refreshed with the others at the next pass of ApplyScanStates.
  void OnPageScanStateChanged(PageRecord* page) override;
  // Refreshes the rows of the noted pages (each once) in one pass, as RefreshPageRows does:
  // every one with `all`, else as many as kApplySlice allows, the rest on the event loop's
  // next turn. Then the closing steps, once.
  void ApplyScanStates(bool all) override;
  // Pages queued together on the UI thread: kept for the pass as they are, then as much of
  // the pass as kApplySlice allows.
  void OnPagesQueued(std::span<PageRecord* const> pages) override;
  // True while reported or queued pages wait for a pass.
  bool ScanStatesWaiting() const;

  // The page of the selected row that comes first in the list, or null.
  PageRecord* GetSelectedPage() const;
  // The pages of every selected row, in row order. Commands over several pages collect
  // these first, since acting on one can delete rows.
  std::vector<PageRecord*> SelectedPages() const;
  int SelectedCount() const;
  // The selected row numbers, ascending.
  std::vector<int> SelectedRows() const;
  // Selects the row at `row` (clamped to the last) alone and makes it current.
  void SelectRow(int row);
  // Adds the row of a page that passes the filter, then refreshes it as kPageChanged does.
  void InsertPageRow(PageRecord* page);
  // A click on a column's heading: sorts every row by that column, ascending, or descending
  // when the list is sorted ascending by it already; the heading shows the order. Rows added
  // later go where the label order puts them, as always.
  void SortByColumn(int column);

  // In-place editing of a row's label (Rename). Editing ends with labelEdited or
  // labelEditCancelled.
  void EditLabel(PageRecord* page);
  bool IsEditingLabel() const;
  // The editor of the label being edited, or null.
  QWidget* LabelEditor() const;

  bool IsDetailView() const { return detail_view_; }
  void SetDetailView(bool details);
  bool ShowOnlyNew() const { return show_only_new_; }
  void SetShowOnlyNew(bool only_new);
  int ChangedCount() const { return changed_count_; }

  PageListModel& model() { return model_; }
  // The history's word of each page's last change, for the tooltips and What Changed.
  // A cache, so its lookups change nothing that the view shows.
  ChangeSummaries& change_summaries() const { return change_summaries_; }
  // The view of the current mode, and both.
  QAbstractItemView* CurrentItemView() const;
  QTreeView* details_view() const { return details_; }
  QListView* icons_view() const { return icons_; }
  // The hint card while it exists.
  EmptyListHint* empty_list_hint() const { return hint_; }
  PageList& document() { return document_; }

 signals:
  // After every update: the number of pages of the whole document whose changed flag is
  // set, hidden ones included.
  void changedCountChanged(int count);
  void selectionChanged();
  // The current row's "Unavailable: connection refused", or empty when the current row has
  // no reason to show (or there is none); sent when that text changes.
  void currentReasonChanged(const QString& text);
  // A right-click in the list, at this screen position.
  void contextMenuRequested(const QPoint& global_position);
  // A double-click on a row or Enter: open the first selected page.
  void openRequested();
  void labelEdited(pw::PageRecord* page, const QString& text);
  void labelEditCancelled(pw::PageRecord* page);
  // Any notice was handled (the document may have become modified).
  void updated();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The selected rows as disjoint spans of row numbers, ascending.
  struct RowSpan {
    int first;
    int last;
  };
  std::vector<RowSpan> SelectedSpans() const;
  // kPageChanged's steps without the closing steps; false for its early stop (a page the
  // filter leaves out and that has no row), which sends no count.
  bool RefreshPageRow(PageRecord* page);
  // kPageChanged of each page that is still in the document, at once: the updated rows,
  // then the rows that leave the filtered list, then the rows that join it. No closing
  // steps.
  void RefreshPageRows(const std::vector<PageRecord*>& pages);
  // The model's RemoveRows; when that resets the list, the selection, the current row and
  // the top row shown are put back on the pages that stay.
  void RemoveRows(std::vector<int> rows);
  // Tells the scheduler of a page that is now changed and was not when last looked at.
  void NoteTurnedChanged(PageRecord* page);
  // The row of a page as it stands. Caller holds the page's lock.
  PageListModel::Row RowOf(PageRecord* page) const;
  void Reload();
  // The rows are no longer in a column's order: no column is marked as sorted.
  void ForgetSort();
  // The steps that end every update: changedCountChanged sent, and the hint card made or
  // removed. Held back during a reload, which runs them once at its end.
  void ClosingSteps();
  // Records the page's changed flag; caller holds the page's lock. True when the flag was
  // clear the last time the page was looked at and is set now.
  bool NoteChanged(PageRecord* page);
  void ForgetPage(PageRecord* page);
  void ForgetPages(std::span<PageRecord* const> pages);
  // The steps of the construction, in their order.
  void BuildDetailsView();
  // Large Icons mode shares the details view's selection model.
  void BuildIconsView();
  void ConnectItemViews();
  // The view commands of the actions: the two modes and the filter.
  void ConnectViewCommands();
  void SetUpItemView(QAbstractItemView* view);
  // Sends currentReasonChanged when the current row's reason text is not the one sent last.
  void TellCurrentReason();
  void UpdateCommandChecks();
  void ReadColumns();
  void SaveLayout();

  PageList& document_;
  platform::Settings& settings_;
  ActionCollection& actions_;
  ScanScheduler* const scheduler_;
  mutable ChangeSummaries change_summaries_;  // before the model, which asks it
  PageListModel model_;
  QStackedLayout* stack_ = nullptr;
  QTreeView* details_ = nullptr;
  QListView* icons_ = nullptr;
  LabelDelegate* details_delegate_ = nullptr;
  LabelDelegate* icons_delegate_ = nullptr;
  QPointer<EmptyListHint> hint_;
  bool detail_view_ = false;
  bool show_only_new_ = false;
  bool reloading_ = false;
  int update_depth_ = 0;                     // BeginUpdates not yet ended
  std::vector<PageRecord*> held_refreshes_;  // kPageChanged held back meanwhile, repeats included
  int sort_column_ = -1;                     // of the last sort since the rows were in label order
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  struct PageMark {
    bool changed = false;   // the page's changed flag as last seen here
    bool reported = false;  // a scan report of it waits for the next pass
  };
  // Every page of the document with its marks: the pages the document's notices have added
  // and not removed. Gives the changed count, membership and the reports waiting without
  // walking the list at every update.
  std::unordered_map<const PageRecord*, PageMark> pages_;
  int changed_count_ = 0;
  // The reported pages in the order their reports came, from next_report_ on; it may still
  // hold pages already done or let go, which the pass skips.
  std::vector<PageRecord*> report_order_;
  std::size_t next_report_ = 0;
  std::size_t reported_count_ = 0;  // the pages marked reported
  // Pages queued together, from next_queued_ on, each refreshed by the pass unless the
  // document has let it go by then.
  std::vector<PageRecord*> queued_;
  std::size_t next_queued_ = 0;
  QTimer report_timer_;     // the next pass over the reported pages
  QString current_reason_;  // as currentReasonChanged sent it last
};

}  // namespace pw
