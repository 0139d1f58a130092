#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace pw {

class PageList;
class PageRecord;
class ScanQueue;

// Where the scheduler tells of the pages that a pass of scans turned "Changed!" (the
// window's tray notification). UI thread, no lock held.
class ChangedPagesSink {
 public:
  virtual ~ChangedPagesSink() = default;
  // A page has turned changed: from now on the owner calls CheckPassOver every
  // ScanScheduler::kNoticeCheck until NoticePending is false.
  virtual void OnNoticePending() = 0;
  // Once the pass is over: the name of each page it turned changed that is still listed
  // and still changed, in the order they turned; never empty. A page's name is its
  // description, or its URL as shown when it has none. `pages` are those pages, in the
  // same order, for what else the owner shows of them.
  virtual void OnPagesTurnedChanged(const std::vector<std::string>& names,
                                    const std::vector<PageRecord*>& pages) = 0;
};

// The scans that run by themselves: every kScanPeriod (and once at the start) the pages
// that are due are queued, and once a pass of scans is over one notice names the pages it
// turned changed. The window drives it with timers and its list view tells it of each page
// that a scan's report turned changed; `pagewarden-cli scan` queues the due pages through
// it. UI thread only; the list and the queue must outlive it.
class ScanScheduler {
 public:
  static constexpr std::chrono::milliseconds kScanPeriod{600000};
  // How often the end of a pass is looked for while it has turned pages changed.
  static constexpr std::chrono::milliseconds kNoticeCheck{200};
  using Clock = std::function<platform::TimeValue()>;

  ScanScheduler(PageList& list, const ScanQueue& queue, Clock clock = platform::Now);
  ScanScheduler(const ScanScheduler&) = delete;
  ScanScheduler& operator=(const ScanScheduler&) = delete;

  // Attached on the UI thread and detached before it goes; detaching one that is not
  // attached changes nothing.
  void AttachSink(ChangedPagesSink* sink);
  void DetachSink(ChangedPagesSink* sink);

  // Queues the pages that are due at the clock's time, in list order (IsDue of each).
  void Tick();

  // A scan's report found the page changed where its flag was clear when last looked at.
  void NoteTurnedChanged(PageRecord* page);
  // The pages leave the list: none of them is named from now on.
  void ForgetPages(std::span<PageRecord* const> pages);
  // The list was read afresh: only the pages for which `listed` holds stay noted.
  void KeepListed(const std::function<bool(const PageRecord*)>& listed);
  // True while pages that turned changed wait for the end of their pass.
  bool NoticePending() const { return !turned_changed_.empty(); }
  // One look at whether the pass is over: it is once no worker has been left, nothing has
  // waited, no report has been on its way and `reports_waiting` (the caller's reports not
  // yet applied) has been false at two looks in a row. Workers post their last reports
  // before they end, and the time between the looks lets the event loop hand over any
  // still waiting, so every page the pass turned is known by then. Then the notice, once.
  void CheckPassOver(bool reports_waiting);

 private:
  PageList& list_;
  const ScanQueue& queue_;
  const Clock clock_;
  ChangedPagesSink* sink_ = nullptr;
  std::vector<PageRecord*> turned_changed_;  // since the scans last went idle
  int idle_checks_ = 0;                      // looks in a row that found no scan
};

// What a run of scans has done so far, for a progress line: the pages that entered the
// queue, those that have left it, and the changed ones among those. Each report costs the
// same however long the list. UI thread only.
class ScanTally {
 public:
  ScanTally(const ScanQueue& queue, std::size_t expected_pages);

  // A report of the page from the queue (PageStateSink::OnPageScanStateChanged).
  void Note(PageRecord* page);
  // True when the page entered the queue during the run.
  bool Took(const PageRecord* page) const { return pages_.count(page) != 0; }
  std::size_t pages() const { return pages_.size(); }
  int finished() const { return finished_; }
  int changed() const { return changed_; }

 private:
  struct State {
    bool finished = false;
    bool changed = false;  // counted only once finished
  };
  void Count(const State& state, int step);

  const ScanQueue& queue_;
  std::unordered_map<const PageRecord*, State> pages_;
  int finished_ = 0;
  int changed_ = 0;
};

}  // namespace pw
