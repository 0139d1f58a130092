#include "view/page_list_view.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <unordered_set>

#include <QAbstractItemView>
#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QStackedLayout>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>

#include "dialogs/text_bytes.h"
#include "model/unavailable_reason.h"
#include "platform/compat_names.h"
#include "platform/disposal.h"
#include "platform/settings.h"
#include "scan/http_address.h"
#include "scan/row_state.h"
#include "view/actions.h"
#include "view/empty_list_hint.h"
#include "view/icons.h"

namespace pw {

namespace {

constexpr auto& kSection = compat::kSettingsSection;
constexpr char kShowOnlyNew[] = "ShowOnlyNew";
constexpr char kDetailView[] = "DetailView";
constexpr char kColumns[] = "Columns";
constexpr int kDefaultWidths[PageListModel::kColumnCount] = {150, 75, 400};
constexpr int kMaxColumnWidth = 10000;
constexpr int kLargeIconSize = 32;
constexpr int kLargeIconGap = 4;
constexpr int kLargeCellWidth = 96;

// The room a label has across a large-icon cell: the cell less the style's text margins.
int LargeLabelWidth(const QWidget* view) {
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  return kLargeCellWidth - 2 * margin - 2;  // and a little for rounding in the text layout
}

}  // namespace

QString LargeIconLabel(const QString& label, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(label) <= width) return label;
  // The first line: whole words from the start while they fit, or as many characters as fit
  // when the first word alone is too long (an address).
  qsizetype end = 0;
  for (qsizetype space = label.indexOf(' '); space > 0; space = label.indexOf(' ', space + 1)) {
    if (metrics.horizontalAdvance(label.left(space)) > width) break;
    end = space;
  }
  if (end == 0) {
    while (end < label.size() && metrics.horizontalAdvance(label.left(end + 1)) <= width) ++end;
    if (end == 0) end = 1;
  }
  const QString first = label.left(end);
  const QString rest = label.mid(end).trimmed();
  // The second line keeps the end: labels that begin alike ("Weather forecast for the city
  // of ...") differ there, so the elision goes in front of it.
  return first + QChar::LineSeparator + metrics.elidedText(rest, Qt::ElideLeft, width);
}

// The item delegate of both views: the large-icon picture in Large Icons mode, and the
// start and end of in-place label editing, so that a cancelled edit is told apart from an
// accepted one (the view commits nothing on Escape).
class LabelDelegate final : public QStyledItemDelegate {
 public:
  LabelDelegate(bool large_icons, QObject* parent)
      : QStyledItemDelegate(parent), large_icons_(large_icons) {
    connect(this, &QAbstractItemDelegate::closeEditor, this, [this](QWidget*, EndEditHint) {
      PageRecord* page = editing_;
      const bool committed = committed_;
      editing_ = nullptr;
      editor_ = nullptr;
      if (large_icons_) RedrawCells();  // and comes back
      if (page != nullptr && !committed && on_cancel) on_cancel(page);
    });
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = nullptr;
    if (large_icons_) {
      // A line of its own, not Qt's editor that widens with its text over the neighbouring
      // icons: it keeps to the cell and scrolls its text, as the file managers' do.
      // Framed, since it stands among labels that look alike.
      editor = new QLineEdit(parent);
    } else {
      editor = QStyledItemDelegate::createEditor(parent, option, index);
    }
    editing_ =
        reinterpret_cast<PageRecord*>(index.data(PageListModel::kPageRole).value<quintptr>());
    committed_ = false;
    editor_ = editor;
    if (large_icons_) RedrawCells();  // the label under the editor goes
    return editor;
  }

  // In Large Icons the editor spans the cell right under the picture, where the label is.
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override {
    if (!large_icons_) {
      QStyledItemDelegate::updateEditorGeometry(editor, option, index);
      return;
    }
    const QRect cell = option.rect;
    const int top = cell.top() + kLargeIconSize + kLargeIconGap;
    const int height = std::min(editor->sizeHint().height(), cell.bottom() + 1 - top);
    editor->setGeometry(cell.left(), top, cell.width(), height);
  }

  // A row refreshed by a scan while its label is edited keeps what the user has typed.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (const auto* line = qobject_cast<QLineEdit*>(editor);
        line != nullptr && line->isModified()) {
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    committed_ = true;
    QStyledItemDelegate::setModelData(editor, model, index);
  }

  // Large icons sit in cells of one size, their labels wrapped to two lines below them.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!large_icons_) return QStyledItemDelegate::sizeHint(option, index);
    const int line = option.fontMetrics.lineSpacing();
    return QSize(kLargeCellWidth, kLargeIconSize + kLargeIconGap + 2 * line + 2);
  }

  // A large icon's tooltip: its whole label, and why the page is unavailable when known,
  // since the label may be cut short and Large Icons has no Status column.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (!large_icons_ || event->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QString text = index.data(Qt::DisplayRole).toString();
    const QString reason =
        index.siblingAtColumn(PageListModel::kStatusColumn).data(Qt::ToolTipRole).toString();
    if (!reason.isEmpty()) text += '\n' + reason;
    QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    return true;
  }

  QWidget* editor() const { return editor_; }

  std::function<void(PageRecord*)> on_cancel;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!large_icons_) return;
    option->icon = index.data(PageListModel::kLargeIconRole).value<QIcon>();
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;  // one line right under it
    // The label being edited is the editor's: its lines would show around it.
    if (editing_ != nullptr && index.data(PageListModel::kPageRole).value<quintptr>() ==
                                   reinterpret_cast<quintptr>(editing_)) {
      option->text.clear();
      return;
    }
    // Two lines at most, broken here so that the style's own eliding never meets them.
    option->text =
        LargeIconLabel(option->text, option->fontMetrics, LargeLabelWidth(option->widget));
  }

 private:
  void RedrawCells() const {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(parent())) {
      view->viewport()->update();
    }
  }

  const bool large_icons_;
  // The edit in progress; the Qt delegate interface is const where these change.
  mutable PageRecord* editing_ = nullptr;
  mutable bool committed_ = false;
  mutable QPointer<QWidget> editor_;
};

PageListView::PageListView(PageList& document, platform::Settings& settings,
                           ActionCollection& actions, ScanScheduler* scheduler, QWidget* parent)
    : QWidget(parent),
      document_(document),
      settings_(settings),
      actions_(actions),
      scheduler_(scheduler),
      model_(this) {
  setObjectName("PageListView");
  show_only_new_ = settings_.GetInt(kSection, kShowOnlyNew, 0) != 0;
  model_.SetPagePicture(PageTypeIcon());
  model_.SetChangeSummaries(&change_summaries_);

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);

  BuildDetailsView();
  BuildIconsView();
  ConnectItemViews();
  ReadColumns();
  SetDetailView(settings_.GetInt(kSection, kDetailView, 0) != 0);
  ConnectViewCommands();

  document_.SetObserver(this);
  document_.scan_queue().AttachView(this);
  Reload();

  report_timer_.setSingleShot(true);
  connect(&report_timer_, &QTimer::timeout, this, [this] { ApplyScanStates(false); });
}

void PageListView::BuildDetailsView() {
  details_ = new QTreeView(this);
  details_->setObjectName("pageList");
  details_->setRootIsDecorated(false);
  details_->setItemsExpandable(false);
  details_->setUniformRowHeights(true);
  details_->setAllColumnsShowFocus(true);
  // The view sorts on its own terms (SortByColumn), not by the tree view's model sort.
  details_->setSortingEnabled(false);
  details_->header()->setSortIndicatorShown(false);  // until a heading is clicked
  details_->header()->setSectionsClickable(true);
  details_->header()->setSectionsMovable(false);
  details_->header()->setStretchLastSection(false);
  details_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  details_delegate_ = new LabelDelegate(false, details_);
  details_->setItemDelegate(details_delegate_);
  details_->setModel(&model_);
}

void PageListView::BuildIconsView() {
  icons_ = new QListView(this);
  icons_->setObjectName("pageIcons");
  icons_->setViewMode(QListView::IconMode);
  // Rows from the left edge, wrapped at the right one: the list scrolls up and down, and
  // no icon is ever cut in two at the right edge (as columns that scroll sideways are).
  icons_->setFlow(QListView::LeftToRight);
  icons_->setWrapping(true);
  icons_->setResizeMode(QListView::Adjust);
  icons_->setMovement(QListView::Static);
  icons_->setIconSize(QSize(kLargeIconSize, kLargeIconSize));
  icons_->setSpacing(4);
  icons_->setWordWrap(true);
  icons_->setUniformItemSizes(true);  // one cell size: a long list lays out at once
  icons_->setTextElideMode(Qt::ElideRight);
  icons_delegate_ = new LabelDelegate(true, icons_);
  icons_->setItemDelegate(icons_delegate_);
  icons_->setModel(&model_);
  QItemSelectionModel* unused = icons_->selectionModel();
  icons_->setSelectionModel(details_->selectionModel());
  delete unused;
}

// Both views share the model's signals, the label editing and the stack; the status bar
// and the selection commands follow the shared selection.
void PageListView::ConnectItemViews() {
  for (LabelDelegate* delegate : {details_delegate_, icons_delegate_}) {
    delegate->on_cancel = [this](PageRecord* page) { emit labelEditCancelled(page); };
  }
  SetUpItemView(details_);
  SetUpItemView(icons_);
  stack_->addWidget(details_);
  stack_->addWidget(icons_);

  connect(&model_, &PageListModel::labelEdited, this, &PageListView::labelEdited);
  connect(details_->header(), &QHeaderView::sectionClicked, this, &PageListView::SortByColumn);
  connect(details_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &PageListView::selectionChanged);
  // The status bar follows the current row and what its scans find.
  connect(details_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &PageListView::TellCurrentReason);
  connect(&model_, &QAbstractItemModel::dataChanged, this, &PageListView::TellCurrentReason);
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, &PageListView::TellCurrentReason);
  connect(&model_, &QAbstractItemModel::modelReset, this, &PageListView::TellCurrentReason);
  connect(&model_, &QAbstractItemModel::layoutChanged, this, &PageListView::TellCurrentReason);
}

void PageListView::ConnectViewCommands() {
  auto connect_action = [this](int id, auto handler) {
    QAction* action = actions_.Find(id);
    connect(action, &QAction::triggered, this, handler);
    action->setEnabled(true);
  };
  connect_action(kIdViewLargeIcons, [this] { SetDetailView(false); });
  connect_action(kIdViewDetails, [this] { SetDetailView(true); });
  connect_action(kIdViewAllPages, [this] { SetShowOnlyNew(false); });
  connect_action(kIdViewOnlyUpdated, [this] { SetShowOnlyNew(true); });
  UpdateCommandChecks();
}

PageListView::~PageListView() {
  SaveLayout();
  settings_.SetInt(kSection, kShowOnlyNew, show_only_new_ ? 1 : 0);
  document_.scan_queue().DetachView(this);
  document_.SetObserver(nullptr);
}

void PageListView::TellCurrentReason() {
  const QModelIndex current = details_->selectionModel()->currentIndex();
  QString text;
  // The reason alone: a changed row's tooltip sums up its change, which is no reason.
  if (current.isValid()) text = PageListModel::ReasonText(model_.RowAt(current.row()));
  if (text == current_reason_) return;
  current_reason_ = text;
  emit currentReasonChanged(text);
}

void PageListView::SetUpItemView(QAbstractItemView* view) {
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  view->setDragDropMode(QAbstractItemView::NoDragDrop);
  view->viewport()->installEventFilter(this);
  connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& position) {
    emit contextMenuRequested(view->viewport()->mapToGlobal(position));
  });
  connect(view, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (index.isValid()) emit openRequested();
  });
}

void PageListView::OnUpdate(ListChange change, PageRecord* page) {
  switch (change) {
    case ListChange::kPageAdded: {
      {
        PageLock lock(page->mutex());
        pages_.emplace(page, PageMark{});
        NoteChanged(page);
        if (!show_only_new_ || page->changed != 0) InsertPageRow(page);
      }
      ClosingSteps();
      break;
    }
    case ListChange::kPageRemoved: {
      // The page is destroyed right after this; its lock is not taken.
      const int row = model_.FindRow(page);
      if (row >= 0) model_.RemoveRow(row);
      ForgetPage(page);
      ClosingSteps();
      break;
    }
    case ListChange::kPageChanged:
      if (update_depth_ > 0) {
        held_refreshes_.push_back(page);
        return;  // told at the end of the batch
      }
      if (RefreshPageRow(page)) ClosingSteps();
      break;
    case ListChange::kRebuild:
    default:
      Reload();
      break;
  }
  emit updated();
}

void PageListView::OnPagesRemoved(std::span<PageRecord* const> pages) {
  std::vector<int> rows;
  if (document_.pages().empty()) {
    // Every page gone: every row goes, and every mark, without looking each one up.
    rows.resize(static_cast<std::size_t>(model_.rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    RemoveRows(std::move(rows));
    platform::Disposal::Dispose(std::move(pages_));
    pages_ = {};
    changed_count_ = 0;
    reported_count_ = 0;  // the pass skips what report_order_ and queued_ still hold
    if (scheduler_ != nullptr) scheduler_->ForgetPages(pages);
  } else {
    rows.reserve(pages.size());
    // The pages are destroyed right after this; their locks are not taken.
    for (PageRecord* page : pages) {
      const int row = model_.FindRow(page);
      if (row >= 0) rows.push_back(row);
    }
    RemoveRows(std::move(rows));
    ForgetPages(pages);
  }
  ClosingSteps();
  emit updated();
}

void PageListView::BeginUpdates() { ++update_depth_; }

void PageListView::EndUpdates() {
  if (update_depth_ == 0 || --update_depth_ > 0) return;
  if (held_refreshes_.empty()) return;
  std::vector<PageRecord*> pages = std::move(held_refreshes_);
  held_refreshes_.clear();
  if (pages.size() <= kApplyChunk) {
    RefreshPageRows(pages);
    ClosingSteps();
    emit updated();
    return;
  }
  // Many pages (Mark as Seen of a long list): the count and the rows that leave the
  // filtered list now, the rows' texts in the passes, as scan reports are.
  // The look-ups first, then the pages' locks: a lock between two look-ups would make each
  // wait for the memory the one before it waited for.
  struct Held {
    PageRecord* page;
    PageMark* mark;
    int row;
  };
  std::vector<Held> held;
  held.reserve(pages.size());
  for (PageRecord* page : pages) {
    // A page removed since its notice is no longer the document's.
    const auto mark = pages_.find(page);
    if (mark == pages_.end()) continue;
    held.push_back({page, &mark->second, show_only_new_ ? model_.FindRow(page) : -1});
  }
  std::vector<int> leaving;
  constexpr std::size_t kAhead = 8;  // records asked of memory ahead of their lock
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i + kAhead < held.size()) __builtin_prefetch(held[i + kAhead].page);
    const Held& one = held[i];
    PageLock lock(one.page->mutex());
    const bool changed = one.page->changed != 0;
    if (changed != one.mark->changed) {
      one.mark->changed = changed;
      changed_count_ += changed ? 1 : -1;
    }
    if (one.row >= 0 &&
        (!changed || PageRowState(*one.page, document_.scan_queue()) != RowState::kChanged)) {
      leaving.push_back(one.row);
    }
  }
  RemoveRows(std::move(leaving));
  queued_.insert(queued_.end(), pages.begin(), pages.end());
  ClosingSteps();
  emit updated();
  ApplyScanStates(false);
}

void PageListView::RefreshPageRows(const std::vector<PageRecord*>& pages) {
  std::unordered_set<const PageRecord*> seen;
  seen.reserve(pages.size());
  std::vector<std::pair<int, PageListModel::Row>> updates;
  std::vector<int> leaving;
  std::vector<PageListModel::Row> joining;
  for (PageRecord* page : pages) {
    // A page removed since its notice is no longer the document's.
    if (!pages_.contains(page) || !seen.insert(page).second) continue;
    PageListModel::Row update;
    int row = -1;
    {
      PageLock lock(page->mutex());
      NoteChanged(page);
      row = model_.FindRow(page);
      // Without a row under Only Updated Pages, and still not to be shown: its texts are
      // not read.
      if (row < 0 && show_only_new_ &&
          (page->changed == 0 ||
           PageRowState(*page, document_.scan_queue()) != RowState::kChanged)) {
        continue;
      }
      update = RowOf(page);
    }
    if (show_only_new_ && update.state != RowState::kChanged) {
      if (row >= 0) leaving.push_back(row);
    } else if (row < 0) {
      joining.push_back(std::move(update));
    } else {
      updates.emplace_back(row, std::move(update));
    }
  }
  // Row numbers stay as they are until the removals.
  model_.UpdateRows(std::move(updates));
  RemoveRows(std::move(leaving));
  for (PageListModel::Row& row : joining) model_.InsertRow(std::move(row));
}

void PageListView::RemoveRows(std::vector<int> rows) {
  if (!model_.RemovalResets(rows)) {
    model_.RemoveRows(std::move(rows));
    return;
  }
  std::sort(rows.begin(), rows.end());
  const auto stays = [&rows](int row) {
    return !std::binary_search(rows.begin(), rows.end(), row);
  };
  QItemSelectionModel* selection = details_->selectionModel();
  std::vector<const PageRecord*> selected;
  for (const RowSpan& span : SelectedSpans()) {
    for (int row = span.first; row <= span.last; ++row) {
      if (stays(row)) selected.push_back(model_.PageAt(row));
    }
  }
  const QModelIndex current = selection->currentIndex();
  const PageRecord* current_page =
      current.isValid() && stays(current.row()) ? model_.PageAt(current.row()) : nullptr;
  QAbstractItemView* list = CurrentItemView();
  const PageRecord* top_page = nullptr;
  for (int row = std::max(list->indexAt(QPoint(1, 1)).row(), 0); row < model_.rowCount(); ++row) {
    if (stays(row)) {
      top_page = model_.PageAt(row);
      break;
    }
  }

  model_.RemoveRows(std::move(rows));

  std::vector<int> kept;
  kept.reserve(selected.size());
  for (const PageRecord* page : selected) kept.push_back(model_.FindRow(page));
  std::sort(kept.begin(), kept.end());
  QItemSelection ranges;
  const int last_column = PageListModel::kColumnCount - 1;
  for (std::size_t i = 0; i < kept.size();) {
    std::size_t end = i + 1;
    while (end < kept.size() && kept[end] == kept[end - 1] + 1) ++end;
    ranges.select(model_.index(kept[i], 0), model_.index(kept[end - 1], last_column));
    i = end;
  }
  if (!ranges.isEmpty()) selection->select(ranges, QItemSelectionModel::ClearAndSelect);
  // The current row first: making it current scrolls to it.
  if (current_page != nullptr) {
    selection->setCurrentIndex(model_.index(model_.FindRow(current_page), current.column()),
                               QItemSelectionModel::NoUpdate);
  }
  if (top_page != nullptr) {
    list->scrollTo(model_.index(model_.FindRow(top_page), 0), QAbstractItemView::PositionAtTop);
  }
}

bool PageListView::RefreshPageRow(PageRecord* page) {
  PageListModel::Row update;
  int row = -1;
  {
    PageLock lock(page->mutex());
    NoteChanged(page);
    row = model_.FindRow(page);
    if (row < 0 && show_only_new_ && page->changed == 0) return false;
    update = RowOf(page);
  }
  if (show_only_new_ && update.state != RowState::kChanged) {
    // Out of the list while it is queued or unreachable; back when its scan has ended
    // with the flag still set.
    if (row >= 0) model_.RemoveRow(row);
  } else if (row < 0) {
    model_.InsertRow(std::move(update));
  } else {
    model_.UpdateRow(row, update);
  }
  return true;
}

PageListModel::Row PageListView::RowOf(PageRecord* page) const {
  PageListModel::Row row;
  row.page = page;
  row.state = PageRowState(*page, document_.scan_queue());  // the queue's lock inside the page's
  row.description = TextFromBytes(page->description);
  row.url = TextFromBytes(UrlForDisplay(page->url));  // never a password
  if (row.state == RowState::kUnavailable) {
    row.reason =
        QString::fromStdString(UnavailableReasonText(page->unavailable_reason, page->wait_until));
  }
  return row;
}

void PageListView::InsertPageRow(PageRecord* page) {
  {
    PageLock lock(page->mutex());
    if (model_.FindRow(page) < 0) {
      PageListModel::Row row;
      row.page = page;
      row.description = TextFromBytes(page->description);
      row.url = TextFromBytes(UrlForDisplay(page->url));  // the label of a page without one
      model_.InsertRow(std::move(row));
    }
  }
  if (RefreshPageRow(page)) ClosingSteps();
}

void PageListView::Reload() {
  reloading_ = true;
  // The reload reads every row afresh, so the reports waiting are done with; but a page
  // their scans turned changed is still one for the notice. Only the flags as last seen
  // are read here: a page may have been destroyed since it was reported.
  std::vector<PageRecord*> unchanged_reported;
  for (std::size_t i = next_report_; i < report_order_.size() && reported_count_ != 0; ++i) {
    PageRecord* page = report_order_[i];
    const auto it = pages_.find(page);
    if (it == pages_.end() || !it->second.reported) continue;
    it->second.reported = false;
    --reported_count_;
    if (!it->second.changed) unchanged_reported.push_back(page);
  }
  reported_count_ = 0;
  report_order_.clear();
  next_report_ = 0;
  queued_.clear();  // their rows are read afresh below
  next_queued_ = 0;
  report_timer_.stop();
  pages_.clear();
  changed_count_ = 0;
  std::vector<PageListModel::Row> rows;
  rows.reserve(document_.pages().size());
  pages_.reserve(document_.pages().size());
  for (const auto& owned : document_.pages()) {
    PageRecord* page = owned.get();
    PageLock lock(page->mutex());
    pages_.emplace(page, PageMark{});
    NoteChanged(page);
    if (show_only_new_ && page->changed == 0) continue;
    PageListModel::Row row = RowOf(page);
    if (show_only_new_ && row.state != RowState::kChanged) continue;
    rows.push_back(std::move(row));
  }
  model_.ResetRows(std::move(rows));
  ForgetSort();  // the rows are in label order again
  if (scheduler_ != nullptr) {
    scheduler_->KeepListed([this](const PageRecord* page) { return pages_.contains(page); });
  }
  for (PageRecord* page : unchanged_reported) {
    if (const auto it = pages_.find(page); it != pages_.end() && it->second.changed)
      NoteTurnedChanged(page);
  }
  reloading_ = false;
  // Every count within a reload would count the same document: one count, at the end.
  ClosingSteps();
}

void PageListView::ClosingSteps() {
  if (reloading_) return;
  emit changedCountChanged(changed_count_);
  if (!document_.pages().empty()) {
    delete hint_.data();
  } else if (hint_.isNull()) {
    hint_ = new EmptyListHint(CurrentItemView()->viewport(),
                              QString::fromUtf8(EmptyListHint::kEmptyListText));
  }
}

bool PageListView::NoteChanged(PageRecord* page) {
  const auto it = pages_.find(page);
  if (it == pages_.end()) return false;
  const bool now = page->changed != 0;
  const bool was = it->second.changed;
  if (now == was) return false;
  it->second.changed = now;
  changed_count_ += now ? 1 : -1;
  return now;
}

void PageListView::ForgetPage(PageRecord* page) {
  const auto it = pages_.find(page);
  if (it != pages_.end()) {
    if (it->second.changed) --changed_count_;
    if (it->second.reported) --reported_count_;  // its place in report_order_ is skipped
    pages_.erase(it);
  }
  if (scheduler_ != nullptr) scheduler_->ForgetPages(std::span<PageRecord* const>(&page, 1));
}

void PageListView::ForgetPages(std::span<PageRecord* const> pages) {
  if (pages.size() == 1) {
    ForgetPage(pages.front());
    return;
  }
  for (PageRecord* page : pages) {
    const auto it = pages_.find(page);
    if (it == pages_.end()) continue;
    if (it->second.changed) --changed_count_;
    if (it->second.reported) --reported_count_;  // its place in report_order_ is skipped
    pages_.erase(it);
  }
  if (scheduler_ != nullptr) scheduler_->ForgetPages(pages);
}

void PageListView::OnPageScanStateChanged(PageRecord* page) {
  const auto it = pages_.find(page);
  if (it == pages_.end()) return;  // not (or no longer) in the document
  if (!it->second.reported) {
    it->second.reported = true;
    ++reported_count_;
    report_order_.push_back(page);
  }
  if (!report_timer_.isActive()) report_timer_.start(kReportFrameMs);
}

void PageListView::OnPagesQueued(std::span<PageRecord* const> pages) {
  if (show_only_new_ && pages.size() > kApplyChunk) {
    // A queued page is "Updating", out of Only Updated Pages: a long list's rows leave at
    // once, together, rather than a chunk at a time in the passes (each removal a pass of
    // the views over every row). A page whose check is over by its pass comes back then.
    std::vector<int> leaving;
    leaving.reserve(pages.size());
    for (PageRecord* page : pages) {
      if (!pages_.contains(page)) continue;  // let go meanwhile
      if (const int row = model_.FindRow(page); row >= 0) leaving.push_back(row);
    }
    RemoveRows(std::move(leaving));
  }
  // Taken as they are: the pass skips those the document has let go by then, so queueing a
  // long list costs no look-up per page here.
  queued_.insert(queued_.end(), pages.begin(), pages.end());
  ApplyScanStates(false);
}

bool PageListView::ScanStatesWaiting() const {
  return reported_count_ != 0 || next_queued_ < queued_.size();
}

void PageListView::ApplyScanStates(bool all) {
  report_timer_.stop();
  const auto deadline = std::chrono::steady_clock::now() + kApplySlice;
  bool refreshed = false;
  std::vector<PageRecord*> chunk;
  std::vector<PageRecord*> clear;  // of the chunk, the pages whose flag was clear as last seen
  for (;;) {
    chunk.clear();
    while (chunk.size() < kApplyChunk && reported_count_ != 0 &&
           next_report_ < report_order_.size()) {
      PageRecord* page = report_order_[next_report_++];
      const auto it = pages_.find(page);
      if (it == pages_.end() || !it->second.reported) continue;  // done already, or let go
      it->second.reported = false;
      --reported_count_;
      chunk.push_back(page);
    }
    while (chunk.size() < kApplyChunk && next_queued_ < queued_.size()) {
      PageRecord* page = queued_[next_queued_++];
      if (pages_.contains(page)) chunk.push_back(page);  // else let go meanwhile
    }
    if (chunk.empty()) break;
    clear.clear();
    for (PageRecord* page : chunk) {
      if (!pages_.at(page).changed) clear.push_back(page);
    }
    RefreshPageRows(chunk);
    refreshed = true;
    for (PageRecord* page : clear) {
      if (const auto it = pages_.find(page); it != pages_.end() && it->second.changed) {
        NoteTurnedChanged(page);
      }
    }
    if (!all && std::chrono::steady_clock::now() >= deadline) break;
  }
  if (reported_count_ == 0) {
    report_order_.clear();
    next_report_ = 0;
  }
  if (next_queued_ == queued_.size()) {
    queued_.clear();
    next_queued_ = 0;
  }
  if (refreshed) {
    ClosingSteps();
    emit updated();
  }
  if (ScanStatesWaiting()) report_timer_.start(0);  // the rest after the loop's next turn
}

void PageListView::NoteTurnedChanged(PageRecord* page) {
  if (scheduler_ != nullptr) scheduler_->NoteTurnedChanged(page);
}

void PageListView::SortByColumn(int column) {
  ApplyScanStates(true);  // the sort goes by what the rows show, so they must be current
  // A second click on the same heading turns the order round.
  const Qt::SortOrder order = column == sort_column_ && sort_order_ == Qt::AscendingOrder
                                  ? Qt::DescendingOrder
                                  : Qt::AscendingOrder;
  sort_column_ = column;
  sort_order_ = order;
  model_.SortByColumn(column, order);
  details_->header()->setSortIndicator(column, order);
  details_->header()->setSortIndicatorShown(true);
}

void PageListView::ForgetSort() {
  sort_column_ = -1;
  details_->header()->setSortIndicatorShown(false);
}

std::vector<PageListView::RowSpan> PageListView::SelectedSpans() const {
  // From the selection's ranges, which stay few however many rows they cover: asking for
  // every selected index tests each cell, and the enabling rules ask after every change.
  std::vector<RowSpan> spans;
  for (const QItemSelectionRange& range : details_->selectionModel()->selection()) {
    if (range.isValid()) spans.push_back({range.top(), range.bottom()});
  }
  std::sort(spans.begin(), spans.end(),
            [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
  // Ranges of different columns may cover the same rows.
  std::vector<RowSpan> rows;
  for (const RowSpan& span : spans) {
    if (!rows.empty() && span.first <= rows.back().last + 1) {
      rows.back().last = std::max(rows.back().last, span.last);
    } else {
      rows.push_back(span);
    }
  }
  return rows;
}

std::vector<int> PageListView::SelectedRows() const {
  std::vector<int> rows;
  for (const RowSpan& span : SelectedSpans()) {
    for (int row = span.first; row <= span.last; ++row) rows.push_back(row);
  }
  return rows;
}

PageRecord* PageListView::GetSelectedPage() const {
  const std::vector<RowSpan> spans = SelectedSpans();
  return spans.empty() ? nullptr : model_.PageAt(spans.front().first);
}

std::vector<PageRecord*> PageListView::SelectedPages() const {
  std::vector<PageRecord*> pages;
  for (int row : SelectedRows()) pages.push_back(model_.PageAt(row));
  return pages;
}

int PageListView::SelectedCount() const {
  int count = 0;
  for (const RowSpan& span : SelectedSpans()) count += span.last - span.first + 1;
  return count;
}

void PageListView::SelectRow(int row) {
  if (model_.rowCount() == 0) return;
  row = std::clamp(row, 0, model_.rowCount() - 1);
  const QModelIndex index = model_.index(row, 0);
  details_->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void PageListView::EditLabel(PageRecord* page) {
  const int row = model_.FindRow(page);
  if (row < 0) return;
  QAbstractItemView* view = CurrentItemView();
  const QModelIndex index = model_.index(row, PageListModel::kDescriptionColumn);
  view->scrollTo(index);
  view->setCurrentIndex(index);
  view->edit(index);
}

bool PageListView::IsEditingLabel() const { return LabelEditor() != nullptr; }

QWidget* PageListView::LabelEditor() const {
  const LabelDelegate* delegate = detail_view_ ? details_delegate_ : icons_delegate_;
  return delegate->editor();
}

QAbstractItemView* PageListView::CurrentItemView() const {
  return detail_view_ ? static_cast<QAbstractItemView*>(details_) : icons_;
}

void PageListView::SetDetailView(bool details) {
  const bool had_focus = CurrentItemView()->hasFocus();
  detail_view_ = details;
  QAbstractItemView* view = CurrentItemView();
  stack_->setCurrentWidget(view);
  if (details) {
    details_->scrollTo(details_->currentIndex());
  } else {
    icons_->doItemsLayout();  // arranged from the top left again
  }
  if (!hint_.isNull() && hint_->parentWidget() != view->viewport()) {
    hint_->setParent(view->viewport());
    hint_->Place();
  }
  if (had_focus) view->setFocus();
  UpdateCommandChecks();
}

void PageListView::SetShowOnlyNew(bool only_new) {
  show_only_new_ = only_new;
  UpdateCommandChecks();
  OnUpdate(ListChange::kRebuild, nullptr);
}

void PageListView::UpdateCommandChecks() {
  actions_.Find(kIdViewLargeIcons)->setChecked(!detail_view_);
  actions_.Find(kIdViewDetails)->setChecked(detail_view_);
  actions_.Find(kIdViewAllPages)->setChecked(!show_only_new_);
  actions_.Find(kIdViewOnlyUpdated)->setChecked(show_only_new_);
}

bool PageListView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && !hint_.isNull() && watched == hint_->parentWidget()) {
    hint_->Place();
  }
  return QWidget::eventFilter(watched, event);
}

void PageListView::ReadColumns() {
  const std::string text = settings_.GetString(kSection, kColumns, "");
  int widths[PageListModel::kColumnCount] = {};
  const bool valid =
      std::sscanf(text.c_str(), "%d %d %d", &widths[0], &widths[1], &widths[2]) == 3 &&
      std::all_of(std::begin(widths), std::end(widths),
                  [](int width) { return width > 0 && width <= kMaxColumnWidth; });
  if (!valid) {
    std::copy(std::begin(kDefaultWidths), std::end(kDefaultWidths), widths);
    // The default Status width fits its longest text in the font the desktop gives, which
    // can be wider than the one the 75 pixels were chosen for.
    const int margins = 2 * (details_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 8;
    widths[PageListModel::kStatusColumn] =
        std::max(widths[PageListModel::kStatusColumn],
                 details_->fontMetrics().horizontalAdvance(
                     QString::fromUtf8(RowStateText(RowState::kUnavailable))) +
                     margins);
  }
  for (int column = 0; column < PageListModel::kColumnCount; ++column) {
    details_->setColumnWidth(column, widths[column]);
  }
}

void PageListView::SaveLayout() {
  settings_.SetInt(kSection, kDetailView, detail_view_ ? 1 : 0);
  // Only Details mode has column widths to keep; Large Icons leaves the stored ones.
  if (!detail_view_) return;
  char text[64];
  std::snprintf(text, sizeof text, "%d %d %d", details_->columnWidth(0), details_->columnWidth(1),
                details_->columnWidth(2));
  settings_.SetString(kSection, kColumns, text);
}

}  // namespace pw
