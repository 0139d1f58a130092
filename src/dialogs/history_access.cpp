/*
 * Tracks whether the store is still to come, and tells the waiting dialogs when that is settled.
 */
#include "dialogs/history_access.h"

namespace pw {
namespace {

HistoryAccess* current = nullptr;

}  // namespace

HistoryAccess::HistoryAccess() {
  if (current == nullptr) current = this;
}

HistoryAccess::~HistoryAccess() {
  if (current == this) current = nullptr;
}

HistoryAccess* HistoryAccess::Current() { return current; }

void HistoryAccess::SetOpened(history::VersionStore* store) {
  if (!opening_) return;
  opening_ = false;
  store_ = store;
  // Comes last, so that a slot reading opening() or store() finds the final state.
  emit opened();
}

bool HistoryAccess::StillOpening(const history::VersionStore* store) {
  return store == nullptr && current != nullptr && current->opening();
}

}  // namespace pw
