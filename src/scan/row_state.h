#pragma once

#include <cstdint>

#include "model/page_record.h"

namespace pw {

class ScanQueue;

// The state a page's row shows, one rule for the list window and pagewarden-cli. The list
// window's rows keep it, and sort by it for the "Status" column.
enum class RowState : std::int32_t {
  kNone = kStatusNone,
  kUpdating = kStatusUpdating,
  kChanged = kStatusChanged,
  kUnavailable = kStatusUnavailable,
};

// The first that holds: queued or being scanned, then no header text from the last check,
// then changed; queued means queued in `queue`. Caller holds the page's lock; this takes
// the queue's lock inside it (lock order: page, then queue).
RowState PageRowState(const PageRecord& page, const ScanQueue& queue);

// "Updating", "Unavailable", "Changed!" or the empty text.
const char* RowStateText(RowState state);

}  // namespace pw
