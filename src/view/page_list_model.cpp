/*
 * Keeps the page list's rows as a table for Qt's views, together with a map from each page to its
 * row number. Code that changes rows names them by number, usually found from the page with
 * FindRow. Each change to the rows is bracketed or followed by the matching Qt signal, so the
 * views and the row data stay in step. Row numbers in the map are allowed to go stale after an
 * insert or a single removal and are renumbered on demand, while bulk removals, resets and sorts
 * renumber at once. Edits made in a view leave as a signal and come back as row updates.
 */
#include "view/page_list_model.h"

#include <algorithm>

#include "platform/disposal.h"
#include "view/change_summaries.h"
#include "view/icons.h"

namespace pw {
namespace {

constexpr int kLargeIconSize = 32;

const char* const kHeadings[] = {"Description", "Status", "Target URL"};

}  // namespace

int CompareNoCase(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive);
}

PageListModel::PageListModel(QObject* parent) : QAbstractTableModel(parent) {
  // Fills the small and large pictures at once, so data() has icons to return before a caller sets
  // a picture.
  SetPagePicture(PagePicture());
}

QString PageListModel::ReasonText(const Row& row) {
  if (row.reason.isEmpty()) return {};
  return QString::fromUtf8(RowStateText(row.state)) + ": " + row.reason;
}

int PageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// Painting and editing ask for different texts: a page with an empty description shows its URL,
// but its editor opens empty because EditRole returns the description itself.
QVariant PageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return QVariant();
  const Row& row = *rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (index.column()) {
        case kDescriptionColumn:
          return role == Qt::DisplayRole ? row.label() : row.description;
        case kStatusColumn:
          return role == Qt::DisplayRole ? QString::fromUtf8(RowStateText(row.state)) : QVariant();
        case kUrlColumn:
          return row.url;
        default:
          return QVariant();
      }
    case Qt::DecorationRole:
      return index.column() == kDescriptionColumn ? QVariant(page_picture_) : QVariant();
    case Qt::ToolTipRole:
      if (index.column() != kStatusColumn) return QVariant();
      // A changed row prefers its change summary; when there is no source or the tip is empty, it
      // falls through to the reason, if the row has one.
      if (row.state == RowState::kChanged && summaries_ != nullptr) {
        const QString tip = ChangeSummaries::TipText(summaries_->Of(row.page));
        if (!tip.isEmpty()) return tip;
      }
      if (row.reason.isEmpty()) return QVariant();
      return ReasonText(row);
    case kLargeIconRole:
      return large_icons_[static_cast<std::size_t>(row.state)];
    case kPageRole:
      return QVariant::fromValue(reinterpret_cast<quintptr>(row.page));
    case kRowStateRole:
      return static_cast<int>(row.state);
    default:
      return QVariant();
  }
}

QVariant PageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return QVariant();
  if (role == Qt::DisplayRole) return QString::fromUtf8(kHeadings[section]);
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant();
}

Qt::ItemFlags PageListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kDescriptionColumn) flags |= Qt::ItemIsEditable;
  return flags;
}

bool PageListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != kDescriptionColumn) {
    return false;
  }
  // The signal carries the page rather than the row number, so a receiver is unaffected by rows
  // moving. No dataChanged is sent, because the row still holds its old text.
  emit labelEdited(PageAt(index.row()), value.toString());
  return true;
}

int PageListModel::FindRow(const PageRecord* page) const {
  auto it = rows_by_page_.find(page);
  if (it == rows_by_page_.end()) return -1;  // every row's page is in the map
  // An insert or removal before a row leaves its number stale; the row itself tells.
  const auto at = static_cast<std::size_t>(it->second);
  if (at < rows_.size() && rows_[at]->page == page) return it->second;
  // One pass renumbers every row, so further lookups are direct until the next insert or removal.
  // If a page was at 5 and a row went in at 2, the map still says 5, row 5 holds another page, and
  // this pass corrects the number to 6.
  IndexFrom(0);
  it = rows_by_page_.find(page);
  return it == rows_by_page_.end() ? -1 : it->second;
}

int PageListModel::InsertRow(Row row) {
  // The upper bound places a new row after those with an equal label: "BETA" inserted into
  // "Alpha", "beta", "Gamma" gets index 2.
  const auto at = std::upper_bound(rows_.begin(), rows_.end(), row.label(),
                                   [](const QString& label, const std::unique_ptr<Row>& other) {
                                     return CompareNoCase(label, other->label()) < 0;
                                   });
  const int index = static_cast<int>(at - rows_.begin());
  beginInsertRows(QModelIndex(), index, index);
  // The page is read here because the next statement moves the row away.
  rows_by_page_[row.page] = index;  // the rows after it are renumbered when next looked for
  rows_.insert(at, std::make_unique<Row>(std::move(row)));
  endInsertRows();
  return index;
}

// Compares and copies the texts and state but not the page, and leaves the row where it is even
// when its label changes. An identical update sends no signal, which spares the views a repaint.
void PageListModel::UpdateRow(int index, const Row& update) {
  Row& row = *rows_[static_cast<std::size_t>(index)];
  if (row.description == update.description && row.url == update.url && row.state == update.state &&
      row.reason == update.reason) {
    return;
  }
  row.description = update.description;
  row.url = update.url;
  row.state = update.state;
  row.reason = update.reason;
  emit dataChanged(this->index(index, 0), this->index(index, kColumnCount - 1));
}

void PageListModel::UpdateRows(std::vector<std::pair<int, Row>> updates) {
  std::sort(updates.begin(), updates.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  int run_first = -1;
  // Starting at -2 makes row 0 open a run, since 0 > -1; with -1 the test below would fail for it
  // and its change would go untold.
  int run_last = -2;
  const auto tell = [&] {
    if (run_first >= 0) {
      emit dataChanged(index(run_first, 0), index(run_last, kColumnCount - 1));
    }
  };
  for (auto& [at, update] : updates) {
    Row& row = *rows_[static_cast<std::size_t>(at)];
    if (row.description == update.description && row.url == update.url &&
        row.state == update.state && row.reason == update.reason) {
      continue;
    }
    row.description = std::move(update.description);
    row.url = std::move(update.url);
    row.state = update.state;
    row.reason = std::move(update.reason);
    // A gap closes the current run. Changed rows 3, 4 and 7 are told as 3 to 4 and then 7; an
    // unchanged row in between also splits a run, because it never advances run_last.
    if (at > run_last + 1) {
      tell();
      run_first = at;
    }
    run_last = at;
  }
  tell();
}

// Repeats the decision RemoveRows makes, so the two conditions must change together. Rows 5, 4, 9,
// 5 count as two runs (4 to 5, and 9) and three unique rows. Removing the sole row of a list is
// not a reset.
bool PageListModel::RemovalResets(const std::vector<int>& rows) const {
  std::vector<int> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  std::size_t runs = 0;
  std::size_t unique = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i] > sorted[i - 1] + 1) ++runs;
    if (i == 0 || sorted[i] != sorted[i - 1]) ++unique;
  }
  return runs > kMaxRemovalRuns || (unique > 1 && unique == rows_.size());
}

void PageListModel::RemoveRows(std::vector<int> rows) {
  if (rows.empty()) return;
  if (rows.size() == 1) {
    RemoveRow(rows.front());
    return;
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  struct Run {
    int first;
    int last;
  };
  std::vector<Run> runs;
  for (int row : rows) {
    if (!runs.empty() && row == runs.back().last + 1) {
      runs.back().last = row;
    } else {
      runs.push_back({row, row});
    }
  }
  // Most of the rows going: the map of those that stay is made afresh, cheaper than taking
  // each leaving page out of it.
  const bool remap = rows.size() * 2 > rows_.size();
  if (remap) {
    platform::Disposal::Dispose(std::move(rows_by_page_));
    rows_by_page_ = {};
  } else {
    // Must happen while the rows are still in place, since the page is read through the pointer
    // that is moved out below.
    for (const int row : rows) rows_by_page_.erase(rows_[static_cast<std::size_t>(row)]->page);
  }
  // The rows that leave are freed on the disposal thread: a long list's rows take the UI
  // thread tens of milliseconds to free.
  std::vector<std::unique_ptr<Row>> gone;
  gone.reserve(rows.size());
  if (runs.size() > kMaxRemovalRuns || (rows.size() > 1 && rows.size() == rows_.size())) {
    beginResetModel();
    std::size_t next = 0;  // of `rows`
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (next < rows.size() && static_cast<std::size_t>(rows[next]) == i) {
        ++next;
        gone.push_back(std::move(rows_[i]));
        continue;
      }
      // Closes the gaps in order: without rows 1 and 3, row 2 moves to 1 and row 4 to 2. Until the
      // first gap, kept equals i and the pointer is moved onto itself, which leaves a unique_ptr
      // as it was.
      rows_[kept++] = std::move(rows_[i]);
    }
    rows_.resize(kept);
    IndexFrom(0);
    endResetModel();
  } else {
    // Going from the bottom up keeps the remaining run numbers valid, as a removal shifts only the
    // rows below it.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      beginRemoveRows(QModelIndex(), run->first, run->last);
      const auto first = rows_.begin() + run->first;
      const auto end = rows_.begin() + run->last + 1;
      // The pointers are moved out first, so the erase destroys only empty ones and no row is
      // freed here.
      gone.insert(gone.end(), std::make_move_iterator(first), std::make_move_iterator(end));
      rows_.erase(first, end);
      endRemoveRows();
    }
    // Rows above the first removed one kept their numbers, so renumbering can start there; an
    // emptied map has to be filled from 0.
    IndexFrom(remap ? 0 : static_cast<std::size_t>(runs.front().first));
  }
  platform::Disposal::Dispose(std::move(gone));
}

// Rows below keep stale numbers in the map until FindRow corrects them. The page is erased from
// the map before its row is freed.
void PageListModel::RemoveRow(int index) {
  beginRemoveRows(QModelIndex(), index, index);
  rows_by_page_.erase(rows_[static_cast<std::size_t>(index)]->page);
  rows_.erase(rows_.begin() + index);
  endRemoveRows();
}

void PageListModel::ResetRows(std::vector<Row> rows) {
  // The order that inserting them one after another, each after its equal labels, gives.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return CompareNoCase(a.label(), b.label()) < 0;
  });
  beginResetModel();
  rows_.clear();
  rows_.reserve(rows.size());
  for (Row& row : rows) rows_.push_back(std::make_unique<Row>(std::move(row)));
  rows_by_page_.clear();
  rows_by_page_.reserve(rows_.size());
  IndexFrom(0);
  endResetModel();
}

void PageListModel::SortByColumn(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after the signal, because views may create persistent indexes in response to it. Their
  // pages are noted now, as the row numbers lose their meaning once the rows move.
  const QModelIndexList before = persistentIndexList();
  std::vector<const PageRecord*> pages_before;
  pages_before.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before) pages_before.push_back(PageAt(index.row()));

  // Each row's key is made once, not in every comparison; a folded text compares as
  // CompareNoCase does.
  struct Keyed {
    QString text;
    int state = 0;
    std::unique_ptr<Row> row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows_.size());
  for (std::unique_ptr<Row>& row : rows_) {
    Keyed key;
    if (column == kDescriptionColumn) key.text = row->label().toCaseFolded();
    if (column == kUrlColumn) key.text = row->url.toCaseFolded();
    if (column == kStatusColumn) key.state = static_cast<int>(row->state);
    // From here until the rows are put back, rows_ holds empty pointers, so nothing in between may
    // read a row through it.
    key.row = std::move(row);
    keyed.push_back(std::move(key));
  }
  // Descending compares the other way round rather than reversing, so that equal rows keep
  // their order in both directions.
  const bool descending = order == Qt::DescendingOrder;
  // One comparison serves every column: text columns leave all states at 0, and Status leaves all
  // texts empty. For any other column all keys are equal, and the stable sort keeps the order.
  auto less = [](const Keyed& a, const Keyed& b) {
    return a.state != b.state ? a.state < b.state : a.text < b.text;
  };
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    return descending ? less(b, a) : less(a, b);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) rows_[i] = std::move(keyed[i].row);
  IndexFrom(0);

  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    // Each index follows its page to the new row and keeps its column, which is what holds
    // selections on their pages. The lists must match entry by entry.
    after.push_back(index(FindRow(pages_before[static_cast<std::size_t>(i)]), before[i].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void PageListModel::SetPagePicture(const QIcon& picture) {
  page_picture_ = picture;
  for (int state = 0; state < 4; ++state) {
    large_icons_[static_cast<std::size_t>(state)] =
        PageWithMark(picture, static_cast<RowState>(state), kLargeIconSize);
  }
  // Only the description column shows the small picture, so the notice covers that column alone.
  // An empty list has no last row to name.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// Writes numbers but never drops entries, so pages that leave must be taken out of the map by the
// caller. It is const, working on the mutable map, so that FindRow can call it.
void PageListModel::IndexFrom(std::size_t first) const {
  for (std::size_t i = first; i < rows_.size(); ++i) {
    rows_by_page_[rows_[i]->page] = static_cast<int>(i);
  }
}

}  // namespace pw
