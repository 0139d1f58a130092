/*
 * Queues the due pages on each tick and collects pages that scans turned changed until the queue
 * has gone quiet, then hands them to the sink in one notice. The collected pages are plain
 * pointers that the pass check locks and reads, so a page must be forgotten before it is
 * destroyed. A separate tally keeps running counts from the queue's reports.
 */
#include "document/scan_scheduler.h"

#include <algorithm>
#include <unordered_set>

#include "document/page_list.h"
#include "model/page_record.h"
#include "scan/http_address.h"
#include "scan/scan_queue.h"

namespace pw {

ScanScheduler::ScanScheduler(PageList& list, const ScanQueue& queue, Clock clock)
    : list_(list), queue_(queue), clock_(std::move(clock)) {}

void ScanScheduler::AttachSink(ChangedPagesSink* sink) { sink_ = sink; }

void ScanScheduler::DetachSink(ChangedPagesSink* sink) {
  if (sink_ == sink) sink_ = nullptr;
}

void ScanScheduler::Tick() { list_.ScanDuePages(clock_()); }

void ScanScheduler::NoteTurnedChanged(PageRecord* page) {
  turned_changed_.push_back(page);
  idle_checks_ = 0;
  if (sink_ != nullptr) sink_->OnNoticePending();
}

void ScanScheduler::ForgetPages(std::span<PageRecord* const> pages) {
  if (turned_changed_.empty()) return;
  if (pages.size() == 1) {
    std::erase(turned_changed_, pages.front());
    return;
  }
  // The set keeps a bulk removal from searching all leaving pages for each noted one.
  const std::unordered_set<const PageRecord*> leaving(pages.begin(), pages.end());
  std::erase_if(turned_changed_, [&](PageRecord* page) { return leaving.contains(page); });
}

void ScanScheduler::KeepListed(const std::function<bool(const PageRecord*)>& listed) {
  std::erase_if(turned_changed_, [&](PageRecord* page) { return !listed(page); });
}

void ScanScheduler::CheckPassOver(bool reports_waiting) {
  if (turned_changed_.empty()) return;
  if (queue_.WorkerCount() != 0 || queue_.WaitingCount() != 0 || queue_.ScanReportsOnTheirWay() ||
      reports_waiting) {
    idle_checks_ = 0;
    return;
  }
  // The first quiet look makes this 1 and returns; the second makes it 2 and goes on.
  if (++idle_checks_ < 2) return;
  idle_checks_ = 0;
  std::vector<std::string> names;
  std::vector<PageRecord*> pages;
  for (PageRecord* page : turned_changed_) {
    PageLock lock(page->mutex());
    // A page whose flag was cleared since it was noted is left out.
    if (page->changed != 0) {
      // Named as its row is: by its URL when it has no description.
      names.push_back(page->description.empty() ? UrlForDisplay(page->url) : page->description);
      pages.push_back(page);
    }
  }
  // Cleared before the call, so pages noted from within the sink are kept for the next notice.
  turned_changed_.clear();
  if (!names.empty() && sink_ != nullptr) sink_->OnPagesTurnedChanged(names, pages);
}

ScanTally::ScanTally(const ScanQueue& queue, std::size_t expected_pages) : queue_(queue) {
  pages_.reserve(expected_pages);
}

void ScanTally::Note(PageRecord* page) {
  State& state = pages_[page];
  // Takes back what the page's last report added, so a rescan isn't counted twice: finished and
  // changed give 1 and 1, queued again 0 and 0, finished unchanged 1 and 0.
  Count(state, -1);
  state.finished = !queue_.IsQueued(page);
  if (state.finished) {
    PageLock lock(page->mutex());
    state.changed = page->changed != 0;
  }
  Count(state, +1);
}

void ScanTally::Count(const State& state, int step) {
  if (!state.finished) return;
  finished_ += step;
  if (state.changed) changed_ += step;
}

}  // namespace pw
