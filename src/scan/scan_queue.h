#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <span>

#include "scan/connection_limits.h"

namespace pw {

class PageRecord;
class VersionKeeper;
namespace history {
class VersionStore;
}
namespace platform {
class UiThread;
}

// What the queue needs of the document that queues a page: queueing is a change of the
// list, so the pages file is written at the next save point. UI thread, no queue lock held.
class ScanDocument {
 public:
  virtual ~ScanDocument() = default;
  virtual void SetModifiedFlag(bool modified = true) = 0;
};

// The list view's side of the queue: a page's scan state may have changed (it was queued,
// it left the waiting list, or a check stored its results). What a sink may assume:
// - it is called on the UI thread, with no lock of the queue's held and no page's lock
//   taken by the queue, so it may take the page's lock and then ask IsQueued;
// - the page exists, and has not been given to ForgetPage since it was queued: a document
//   that calls ForgetPage before it lets a page go never hears of it again;
// - a report says only that the state may have moved: read the page and IsQueued when
//   handling it. A check's report arrives after its results are stored and the page has
//   left the queue; reports of one worker arrive in the order it made them;
// - a sink may note reports and apply them later in one pass (a long list's reports cost
//   one pass, not one each), as long as a page its document lets go is dropped from what
//   it noted, and everything noted is applied by ApplyScanStates(true).
class PageStateSink {
 public:
  virtual ~PageStateSink() = default;
  virtual void OnPageScanStateChanged(PageRecord* page) = 0;
  // The reports so far are in. `all`: apply every one now (StopAllScans, which returns with
  // every report in); otherwise as many as a few milliseconds allow now and the rest soon
  // (after pages were queued on the UI thread). A sink that applies each report as it
  // comes needs nothing here.
  virtual void ApplyScanStates(bool all) { (void)all; }
  // Pages queued together on the UI thread: as a report of each, in order, and then
  // ApplyScanStates(false). A sink may keep the pages as they are and look at each in its
  // pass, skipping those let go by then.
  virtual void OnPagesQueued(std::span<PageRecord* const> pages) {
    for (PageRecord* page : pages) OnPageScanStateChanged(page);
    ApplyScanStates(false);
  }
};

// The main window's side: the count of open connections (pages waiting or being scanned),
// on the UI thread and with no lock of the queue's held. The count is read when the UI
// thread takes the report, so several changes close together may arrive as one, and the
// last count given is always the current one (0 once every scan has ended).
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void OnOpenConnections(int count) = 0;
};

// Where QueueScans puts pages among those waiting: after them, or ahead of every page
// queued in turn (Scan Now), in the order given.
enum class QueueOrder { kInTurn, kFirst };

// The scan queue: the pages waiting to be scanned, the workers that scan them (one thread
// each, at most the connection limit in all), and the reports the workers send to the UI
// thread. A page waits while its site (SiteOf) has the per-site limit of pages running,
// and the pages of other sites go ahead; otherwise pages start in the order they were
// queued. A site that answered that it is to be left alone until a moment (429, or 503
// with Retry-After) keeps it for the queue's life: its pages that come up before then are
// not fetched, but stored as the check of that answer stores its page ("Unavailable",
// kSiteAskedToWait, the same moment). The program (the window's
// application, each cli command) owns one and hands it to its document; tests make their
// own. Workers post their reports to the UI thread and never wait for it. Without a UI
// thread nothing is sent. Destroying the queue stops all scans first (StopAllScans), so no
// worker outlives it; the UI thread object must outlive the queue, and the sinks must be
// detached before the queue is destroyed or before they go.
class ScanQueue {
 public:
  explicit ScanQueue(platform::UiThread* ui);
  ~ScanQueue();
  ScanQueue(const ScanQueue&) = delete;
  ScanQueue& operator=(const ScanQueue&) = delete;

  // The view and the status bar, attached on the UI thread and detached before they go.
  // Detaching one that is not attached (a later one replaced it) changes nothing.
  void AttachView(PageStateSink* view);
  void DetachView(PageStateSink* view);
  void AttachStatusSink(StatusSink* frame);
  void DetachStatusSink(StatusSink* frame);

  // UI thread. Starts a worker with the page (while fewer than the limit exist and its site
  // has a connection free) or puts it on the waiting list by `order`; a page already
  // running stays as it is, and so does one waiting, unless it is asked for first, when it
  // moves up. Marks the document modified, reports the count and tells the view, in every
  // case (OnPagesQueued).
  void QueueScan(ScanDocument* document, PageRecord* page, QueueOrder order = QueueOrder::kInTurn);
  // UI thread. QueueScan of each page in order, with one report to the view and one count.
  // Every page counts as queued (IsQueued, the count, WaitingCount) on return, but a long
  // list takes its places in the waiting list a slice of about 2 ms at a time from the UI
  // thread's pumps (a first chunk of 256 pages now), so that input is never held for long;
  // a short list is in place, with its workers started, on return. The order is kept
  // as if every page had been placed at once: later pages in turn go after these, pages
  // asked for first go ahead of them, ForgetPage and StopAllScans reach those not placed
  // yet as well. Each page's lock is taken once, before the queue's, to read its site.
  void QueueScans(ScanDocument* document, std::span<PageRecord* const> pages,
                  QueueOrder order = QueueOrder::kInTurn);
  // True while the page waits (placed or not yet) or runs.
  bool IsQueued(const PageRecord* page) const;
  // UI thread. Drops the waiting pages (telling the view of each), cancels every worker
  // whatever it is doing (a page it was handed and has not started is never fetched), and
  // returns when no worker exists, running the UI thread's waiting calls meanwhile, so
  // every report is in when it returns.
  void StopAllScans();
  // UI thread. The page is leaving its document: it is taken off the waiting list, so it
  // is never scanned afterwards, and no report of it reaches the view from now on. A
  // running page's check goes on; its destruction waits for the check (and its owner until
  // IsQueued is false, when the queue no longer refers to it).
  void ForgetPage(const PageRecord* page);
  // ForgetPage of each page, with one pass over the waiting list and the queue's lock taken
  // once.
  void ForgetPages(std::span<PageRecord* const> pages);
  // Gives the status sink the count of open connections: at once on the UI thread, soon
  // from a worker (one report for changes close together). Any thread.
  void ReportOpenConnections();

  // From now on each check that finds its page new or changed hands the text it fetched to
  // `keeper`, on the worker's thread, before the page leaves the queue; null keeps none.
  // UI thread; the keeper must outlive the queue or be replaced before it goes.
  void KeepVersions(VersionKeeper* keeper);

  // From now on each check reads its page's watch rules from `store`, on the worker, and
  // judges "Changed only when" against the page's latest version kept there; null: every
  // page is judged whole. A URL's rules are read at its first check and kept until
  // RulesChanged, or until pages are queued while none wait or run (another program may
  // have changed them meanwhile). Any thread; the store must outlive the queue or be
  // replaced before it goes.
  void WatchRulesFrom(history::VersionStore* store);
  // The store for WatchRulesFrom is still being opened: until WatchRulesFrom gives it (or
  // null), each check waits for it on its worker, so that no page is judged without its
  // rules. A stop ends the wait. Any thread.
  void AwaitRules();
  // Rules were stored anew: each page's next check reads its rules again. Any thread.
  void RulesChanged();

  // The connection limits (each brought into its range), from now on: pages waiting for a
  // site or a worker go ahead at once when a limit is raised; when one is lowered, the
  // pages running go on and fewer start after them. Any thread.
  void SetLimits(const ConnectionLimits& limits);
  ConnectionLimits Limits() const;

  // While held, QueueScan only appends to the waiting list and starts no worker, so code
  // that queues pages can run where no check may touch the network (fuzzing). StopAllScans
  // empties the list as usual.
  void HoldScansForTesting(bool hold);
  // How long each slice of QueueScans's pages that come after its first chunk places pages
  // before the rest waits for the UI thread's next pump; 0: one chunk of 256 pages each
  // time. UI thread.
  void SetPlaceSliceForTesting(std::chrono::microseconds slice);

  // True while a worker's report of a page is on its way to the UI thread.
  bool ScanReportsOnTheirWay() const;

  // Counts for tests and the status bar; the waiting pages include those not placed yet.
  int WaitingCount() const;
  int RunningCount() const;
  int WorkerCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  friend std::recursive_mutex& QueueLock(ScanQueue& queue);
};

}  // namespace pw
