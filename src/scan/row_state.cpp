/*
 * Works out the state a page's row shows, and its text. PageRowState tests in order of precedence,
 * so a queued page shows as updating even when its header is empty.
 */
#include "scan/row_state.h"

#include "scan/scan_queue.h"

namespace pw {

RowState PageRowState(const PageRecord& page, const ScanQueue& queue) {
  if (queue.IsQueued(&page)) return RowState::kUpdating;
  if (page.header.empty()) return RowState::kUnavailable;
  if (page.changed != 0) return RowState::kChanged;
  return RowState::kNone;
}

const char* RowStateText(RowState state) {
  switch (state) {
    case RowState::kUpdating:
      return "Updating";
    case RowState::kUnavailable:
      return "Unavailable";
    case RowState::kChanged:
      return "Changed!";
    case RowState::kNone:
      break;
  }
  return "";
}

}  // namespace pw
