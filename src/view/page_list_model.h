#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include "scan/row_state.h"

namespace pw {

class ChangeSummaries;
class PageRecord;

// Texts compared without regard to case, character by character (Unicode case folding):
// the order of the list's labels and of its sort.
int CompareNoCase(const QString& a, const QString& b);

// The rows of the list window, one per shown page, each carrying its page. The texts are
// copies taken under the page's lock when the row was set, so painting takes no lock. A
// page without a description is labelled with its URL, while editing the label edits the
// (empty) description. Rows are found by their page, never by position. New rows go where
// the label order puts them
// (after equal labels), as a list that keeps its labels sorted does; the order changes
// otherwise only by a sort. UI thread only.
class PageListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kDescriptionColumn = 0, kStatusColumn = 1, kUrlColumn = 2, kColumnCount = 3 };
  // The page of a row (a PageRecord*, as quintptr) and its state (an int RowState).
  static constexpr int kPageRole = Qt::UserRole + 1;
  static constexpr int kRowStateRole = Qt::UserRole + 2;
  // The large-icon picture: the page picture with the state's mark.
  static constexpr int kLargeIconRole = Qt::UserRole + 3;
  // Qt::ToolTipRole of the Status cell: "Unavailable: " and the reason, for a page whose
  // reason is known; for a changed page, the last change as the history sums it up
  // ("+12 words, −3 words, Tue 14:05"), looked up when first shown.

  struct Row {
    PageRecord* page = nullptr;
    QString description;
    QString url;
    RowState state = RowState::kNone;
    QString reason;  // why an unavailable page's last check found no response
    // What the row is called: the description, or the URL when there is none.
    const QString& label() const { return description.isEmpty() ? url : description; }
  };

  explicit PageListModel(QObject* parent = nullptr);
  // "Unavailable: " and the row's reason, or empty when it has none.
  static QString ReasonText(const Row& row);
  // Where changed rows' tooltips come from; none by default. Must outlive the model.
  void SetChangeSummaries(ChangeSummaries* summaries) { summaries_ = summaries; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The end of an in-place label edit: tells labelEdited and changes nothing itself; the
  // rename command decides what the page becomes.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The row of `page`, or -1.
  int FindRow(const PageRecord* page) const;
  PageRecord* PageAt(int row) const { return rows_[static_cast<std::size_t>(row)]->page; }
  const Row& RowAt(int row) const { return *rows_[static_cast<std::size_t>(row)]; }
  // Inserts a row for a page that has none; returns its index.
  int InsertRow(Row row);
  void UpdateRow(int index, const Row& update);
  // UpdateRow of each (row number, row), told as one dataChanged per run of neighbouring
  // rows that changed.
  void UpdateRows(std::vector<std::pair<int, Row>> updates);
  void RemoveRow(int index);
  // Removes the rows at these numbers (any order, repeats allowed): each run of
  // neighbouring rows in one removal, the bottom run first; rows scattered in more runs
  // than kMaxRemovalRuns go in one reset of the list instead, as each removal costs the
  // views and their selection a pass over what they keep, and so does every row (a
  // removal tells the views of each selected cell that leaves, a reset of none). The rows
  // that leave are freed on the disposal thread.
  void RemoveRows(std::vector<int> rows);
  static constexpr std::size_t kMaxRemovalRuns = 32;
  // Whether RemoveRows of these rows resets the list.
  bool RemovalResets(const std::vector<int>& rows) const;
  // Replaces every row, in label order.
  void ResetRows(std::vector<Row> rows);
  // Sorts by what the rows show in `column`, ascending or descending: the labels and the
  // URLs without regard to case, the states in the order of their codes (none, updating,
  // changed, unavailable); any other column leaves the order. Rows that compare equal keep
  // their order. Selections stay on their pages. Takes no page's lock.
  void SortByColumn(int column, Qt::SortOrder order = Qt::AscendingOrder);

  // The small picture of every row and the page picture under the large-icon marks.
  void SetPagePicture(const QIcon& picture);

 signals:
  void labelEdited(pw::PageRecord* page, const QString& text);

 private:
  void IndexFrom(std::size_t first) const;  // renumbers rows_by_page_ from `first` on

  std::vector<std::unique_ptr<Row>> rows_;  // by pointer: an insert shifts pointers, not rows
  // Every row's page with its row number; a number may be stale after an insert or a
  // removal before it, and is put right when FindRow meets it.
  mutable std::unordered_map<const PageRecord*, int> rows_by_page_;
  ChangeSummaries* summaries_ = nullptr;
  QIcon page_picture_;
  std::array<QIcon, 4> large_icons_;  // by RowState
};

}  // namespace pw
