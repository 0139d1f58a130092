#include "scan/scan_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "history/version_store.h"
#include "platform/busy_indicator.h"
#include "platform/thread_priority.h"
#include "platform/ui_thread.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"
#include "scan/proxy.h"
#include "scan/scan_internal.h"
#include "scan/site_queue.h"
#include "scan/version_keeper.h"

namespace pw {
namespace {

// How often StopAllScans looks again whether its workers have ended, while it runs their
// calls in between.
constexpr std::chrono::milliseconds kStopPoll{5};
// How long a worker with no page to take stays for one whose site's connection is about to
// be let go, rather than ending and a new worker starting (with its parser made anew).
constexpr std::chrono::milliseconds kIdleWait{20};

// Pages placed in the waiting list under one take of the queue lock, and how long the UI
// thread places pages before it lets the event loop in (at least one chunk each time).
constexpr std::size_t kPagesPerLock = 256;
constexpr std::chrono::microseconds kPlaceSlice{2000};

// The sites of the pages a slice places. A site follows from the scheme and authority
// alone, and a long list holds few of them: each is worked out once, not once a page.
class SiteLookup {
 public:
  SiteLookup() : proxies_(CurrentProxySettings()) {}
  // The number of the URL's site among those this lookup has seen.
  std::size_t Of(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    // Without a scheme the whole URL stands for its site.
    const std::string_view prefix =
        scheme_end == std::string::npos
            ? std::string_view(url)
            : std::string_view(url).substr(0, url.find_first_of("/?#", scheme_end + 3));
    if (const auto known = index_.find(prefix); known != index_.end()) return known->second;
    keys_.push_back(SiteOf(url, *proxies_));
    index_.emplace(std::string(prefix), keys_.size() - 1);
    return keys_.size() - 1;
  }
  // The site's key, for SiteQueue::Site.
  const std::string& Key(std::size_t site) const { return keys_[site]; }
  std::size_t size() const { return keys_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  const std::shared_ptr<const ProxySettings> proxies_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::vector<std::string> keys_;
};

struct Worker {
  std::thread thread;
  std::unique_ptr<ScanContext> context;
};

// The reports of one page that are on their way to the UI thread. Each carries the serial
// of its page's entry; ForgetPage drops the entry, so a report that arrives afterwards
// finds none (or a new page's, at the same address, with another serial) and is dropped.
struct InFlight {
  std::uint32_t serial = 0;
  int count = 0;
};

// What a worker tells the UI thread after a page has left the running list. Small enough
// for a posted call to hold it without an allocation.
struct Report {
  PageRecord* page = nullptr;  // none: nothing to say of the page (it was forgotten)
  std::uint32_t serial = 0;
  bool stored = false;  // the check stored its results: the view refreshes the row
  bool count = false;   // the open-connections count is due
};

bool IsCancelled(const ScanContext& context) { return context.cancel.load() != 0; }

}  // namespace

// The queue's lists, its workers and its sinks. Workers reach it through the pointer they
// are started with; the queue's end waits for every one of them.
struct ScanQueue::State {
  explicit State(platform::UiThread* ui_thread) : ui(ui_thread) {}

  std::recursive_mutex lock;
  SiteQueue waiting;  // Guarded by lock.
  // Guarded by lock: the pages handed to workers, with their sites.
  std::unordered_map<const PageRecord*, SiteQueue::SiteId> running;
  // Guarded by lock: running pages whose connection has closed while their check goes on
  // (it works out the watched part); they no longer count among their site's connections.
  std::unordered_set<const PageRecord*> site_let_go;
  // Workers in their exit step that wait for a site's connection to be let go, and their
  // wake-up. Guarded by lock.
  int idle = 0;
  std::condition_variable_any connection_let_go;
  std::unordered_set<const PageRecord*> queued;  // Guarded by lock: waiting and running together
  std::list<Worker> workers;                     // Guarded by lock; the worker list and map in one.
  std::vector<std::thread> ended;                // Guarded by lock; workers past their exit step.
  std::atomic<std::size_t> worker_count{0};      // mirrors workers.size() for lock-free tests
  bool held = false;                             // Guarded by lock.
  // Guarded by lock: pages queued on the UI thread that have no place in the waiting list
  // yet. They count as queued already (in `queued`) and take their places a slice at a
  // time on the UI thread, so that queueing a long list never holds input for long; those
  // asked for first before the others. An entry whose page has left `queued`, or has a
  // place already, is passed over.
  std::deque<PageRecord*> intake_first;
  std::deque<PageRecord*> intake_rest;
  bool slice_deferred = false;  // UI thread: the next slice of the intake is on its way
  std::chrono::microseconds place_slice = kPlaceSlice;   // UI thread
  std::size_t in_all = ConnectionLimits::kDefaultInAll;  // Guarded by lock: most workers at once
  ScanDocument* document = nullptr;  // Guarded by lock: the document that queued pages last
  // Guarded by lock: running pages that their document has let go; their checks report
  // nothing.
  std::unordered_set<const PageRecord*> forgotten;
  std::unordered_map<const PageRecord*, InFlight> reports;  // Guarded by lock.
  std::uint32_t next_serial = 1;                            // Guarded by lock.
  bool count_posted = false;  // Guarded by lock: an open-connections report is on its way

  platform::UiThread* const ui;                   // read on any thread; fixed for the queue's life
  std::atomic<VersionKeeper*> versions{nullptr};  // read by the workers at each check
  std::atomic<history::VersionStore*> rules_store{nullptr};  // read by the workers at each check
  // While the store for the rules is on its way (AwaitRules), checks wait here for it.
  std::mutex rules_wait_lock;
  std::condition_variable rules_given;
  bool rules_awaited = false;  // Guarded by rules_wait_lock.
  // The rules of every URL that has them, read in one go at the first check of a generation
  // (a scan of many pages asks the store once, not once a page); RulesChanged, and pages
  // queued while none wait or run, start a new generation, read again at the next check.
  std::atomic<std::uint64_t> rules_generation{1};
  std::mutex rules_lock;
  std::uint64_t rules_read = 0;  // the generation rules_cache holds; guarded by rules_lock
  std::unordered_map<std::string, std::shared_ptr<const WatchedPart>>
      rules_cache;  // Guarded by rules_lock.
  // Read and written on the UI thread only (workers reach them through a posted call).
  PageStateSink* view = nullptr;
  StatusSink* frame = nullptr;

  // Runs the call on the UI thread; nothing without a UI thread. Only for calls made on
  // the UI thread itself, where it runs at once.
  void SendToUi(const std::function<void()>& call) const {
    if (ui != nullptr) ui->Send(call);
  }

  // Tells the view of the page. UI thread, no queue lock held.
  void TellView(PageRecord* page) const {
    if (view != nullptr) view->OnPageScanStateChanged(page);
  }

  // Gives the main window the count of open connections. UI thread, no queue lock held.
  // The count is read here, when the UI thread takes the call, not when a worker made it,
  // so the last count given is the count as it is now.
  void TellOpenConnections() {
    int count = 0;
    {
      std::lock_guard guard(lock);
      count_posted = false;                     // a change from here on posts a new report
      count = static_cast<int>(queued.size());  // waiting, running and not placed yet
    }
    if (frame != nullptr) frame->OnOpenConnections(count);
  }

  // Takes the page off the running list and prepares what its worker will report. A page
  // that was forgotten while it ran reports nothing. Caller holds the queue lock.
  Report LeaveRunning(PageRecord* page, bool tell_view) {
    if (const auto found = running.find(page); found != running.end()) {
      if (site_let_go.erase(page) == 0) waiting.Finished(found->second);
      running.erase(found);
    }
    queued.erase(page);
    Report report;
    const bool was_forgotten = forgotten.erase(page) != 0;
    if (ui == nullptr) return report;
    if (tell_view && !was_forgotten) {
      auto [entry, added] = reports.try_emplace(page);
      if (added) entry->second.serial = next_serial++;
      ++entry->second.count;
      report.page = page;
      report.serial = entry->second.serial;
    }
    if (!count_posted) {
      count_posted = true;
      report.count = true;
    }
    return report;
  }

  // Runs a worker's report on the UI thread: the page's row first, then the count.
  void Deliver(const Report& report) {
    bool tell_view = false;
    ScanDocument* owner = nullptr;
    if (report.page != nullptr) {
      std::lock_guard guard(lock);
      const auto entry = reports.find(report.page);
      if (entry != reports.end() && entry->second.serial == report.serial) {
        tell_view = report.stored;
        owner = document;
        if (--entry->second.count == 0) reports.erase(entry);
      }
    }
    // The check's results changed the page: a save point that came while it ran has not
    // written them, so the list is modified again.
    if (tell_view && owner != nullptr) owner->SetModifiedFlag();
    if (tell_view) TellView(report.page);
    if (report.count) TellOpenConnections();
  }

  // Hands the report to the UI thread without waiting for it. Worker, no lock held.
  void PostReport(const Report& report) {
    if (report.page == nullptr && !report.count) return;
    if (ui != nullptr) ui->Post([this, report] { Deliver(report); });
  }

  // Joins the workers that have passed their exit step. UI thread, no queue lock held.
  void JoinEnded() {
    std::vector<std::thread> threads;
    {
      std::lock_guard guard(lock);
      threads.swap(ended);
    }
    for (auto& thread : threads) thread.join();
  }

  // The first waiting page whose site has a connection free, now running; null when
  // there is none. Caller holds the queue lock.
  PageRecord* TakeNext() {
    SiteQueue::SiteId site = 0;
    PageRecord* page = waiting.Take(&site);
    if (page != nullptr) running.emplace(page, site);
    return page;
  }

  // Starts workers for the pages whose sites have a connection free, while fewer than the
  // limit exist. Caller holds the queue lock.
  void StartWorkers() {
    while (!held && workers.size() < in_all) {
      PageRecord* page = TakeNext();
      if (page == nullptr) return;
      auto context = std::make_unique<ScanContext>();
      context->page = page;
      context->document = document;
      ScanContext* raw = context.get();
      raw->connection_closed = [this, raw] { LetSiteGo(raw->page); };
      try {
        std::thread thread(&State::RunWorker, this, raw);
        // The worker cannot reach its entry before this: its FinishScan waits for the lock.
        workers.push_back(Worker{std::move(thread), std::move(context)});
        worker_count.store(workers.size());
      } catch (const std::system_error&) {
        // The row must not stay at "Updating"; the pages after it wait for a worker.
        waiting.Finished(running[page]);
        running.erase(page);
        queued.erase(page);
        return;
      }
    }
  }

  // Whether an intake entry still stands for a page to place: one still queued and not
  // running, asked for first (a waiting one moves up) or, in turn, not waiting either.
  // Caller holds the queue lock.
  bool ToPlace(const PageRecord* page, bool first) const {
    if (!queued.contains(page) || running.contains(page)) return false;
    return first || !waiting.Contains(page);
  }

  // Places the intake's pages in the waiting list, a chunk at a time, and starts workers
  // for them, until none is left or the slice's time is up (`one_chunk`: after the first
  // chunk); the rest goes on at the UI thread's next pump, after the calls waiting by then.
  // Each page's lock is taken alone, before the queue's, to read its site. UI thread, no
  // lock held.
  void PlaceSlice(bool one_chunk = false) {
    const auto deadline =
        std::chrono::steady_clock::now() + (one_chunk ? std::chrono::microseconds(0) : place_slice);
    SiteLookup lookup;
    std::vector<SiteQueue::SiteId> site_ids;  // of lookup's sites, once asked for
    std::vector<std::pair<PageRecord*, bool>> chunk;
    std::vector<std::size_t> sites;
    for (;;) {
      chunk.clear();
      {
        std::lock_guard guard(lock);
        for (std::deque<PageRecord*>* intake : {&intake_first, &intake_rest}) {
          const bool first = intake == &intake_first;
          while (chunk.size() < kPagesPerLock && !intake->empty()) {
            PageRecord* page = intake->front();
            intake->pop_front();
            if (ToPlace(page, first)) chunk.emplace_back(page, first);
          }
        }
      }
      if (chunk.empty()) return;
      // Only this thread lets pages go, and none of the chunk runs: each page is there.
      sites.clear();
      for (const auto& entry : chunk) {
        PageLock page_lock(entry.first->mutex());
        sites.push_back(lookup.Of(entry.first->url));
      }
      bool more = false;
      {
        std::lock_guard guard(lock);
        while (site_ids.size() < lookup.size()) {
          site_ids.push_back(waiting.Site(lookup.Key(site_ids.size())));
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          const auto [page, first] = chunk[i];
          // A worker may have taken a page that waited since the chunk was drawn.
          if (ToPlace(page, first)) waiting.Add(page, site_ids[sites[i]], first);
        }
        StartWorkers();
        more = !intake_first.empty() || !intake_rest.empty();
      }
      if (!more) return;
      if (ui != nullptr && std::chrono::steady_clock::now() >= deadline) {
        if (!slice_deferred) {
          slice_deferred = true;
          ui->Defer([this] {
            slice_deferred = false;
            PlaceSlice();
          });
        }
        return;
      }
    }
  }

  // The running page's connection has closed before its check ends: its site's next page
  // may be fetched meanwhile, by a worker that waits for one or by a new one. Worker
  // thread, no lock held.
  void LetSiteGo(const PageRecord* page) {
    std::lock_guard guard(lock);
    const auto found = running.find(page);
    if (found == running.end() || !site_let_go.insert(page).second) return;
    waiting.Finished(found->second);
    if (idle > 0) {
      connection_let_go.notify_one();
    } else {
      StartWorkers();
    }
  }

  // Until when the running page's site asked to be left alone, when that is still ahead;
  // 0 otherwise. Takes the queue lock.
  platform::TimeValue SiteWait(const PageRecord* page) {
    std::lock_guard guard(lock);
    const auto found = running.find(page);
    if (found == running.end()) return 0;
    const platform::TimeValue until = waiting.WaitUntil(found->second);
    return until > platform::Now() ? until : 0;
  }

  // The next page for a worker whose context holds none, or its end. Returns false when
  // the worker is to end; its context is then destroyed. A cancelled worker always ends.
  bool ExitStep(ScanContext* context) {
    std::unique_lock guard(lock);
    while (!IsCancelled(*context)) {
      context->page = TakeNext();
      if (context->page != nullptr) return true;
      // Pages wait for sites whose connections are all taken: a check still running may let
      // its connection go before it ends, and this worker takes the next page then.
      if (waiting.empty() || running.empty()) break;
      ++idle;
      const bool woken = connection_let_go.wait_for(guard, kIdleWait) == std::cv_status::no_timeout;
      --idle;
      if (!woken) {
        context->page = IsCancelled(*context) ? nullptr : TakeNext();
        if (context->page != nullptr) return true;
        break;
      }
    }
    auto it = std::find_if(workers.begin(), workers.end(),
                           [context](const Worker& w) { return w.context.get() == context; });
    if (it != workers.end()) {
      ended.push_back(std::move(it->thread));
      workers.erase(it);  // destroys the context
      worker_count.store(workers.size());
    }
    return false;
  }

  // Takes the finished page off the running list and hands out the first waiting page,
  // unless the worker was cancelled: the cancel flag and the hand-out are both under the
  // queue lock, so a stop either finds the next page already handed out (and the worker
  // drops it unchecked) or hands none.
  // A site that asked to wait (`wait_until`, 0 when it did not) is left alone from here
  // on: its pages handed out later are not fetched.
  PageRecord* FinishScan(ScanContext* context, PageRecord* page, platform::TimeValue wait_until,
                         Report* report) {
    std::lock_guard guard(lock);
    if (const auto found = running.find(page); found != running.end() && wait_until != 0) {
      waiting.SetWaitUntil(found->second, wait_until);
    }
    *report = LeaveRunning(page, true);
    if (IsCancelled(*context)) return nullptr;
    return TakeNext();
  }

  // The page of a site that asked to wait: not fetched, and shown as that site's, until
  // `until`. False when a stop came first (the page stays as it was). Worker thread, no
  // queue lock held.
  static bool StoreSiteWait(const ScanContext& context, PageRecord& page,
                            platform::TimeValue until) {
    PageLock page_lock(page.mutex());
    if (IsCancelled(context)) return false;
    page.header.clear();
    page.unavailable_reason = UnavailableReason::kSiteAskedToWait;
    page.wait_until = until;
    page.last_attempt = platform::Now();
    return true;
  }

  void RunWorker(ScanContext* context) {
    platform::LowerCurrentThreadPriority();
    do {
      while (context->page != nullptr) {
        PageRecord* page = context->page;
        if (IsCancelled(*context)) {
          // Handed out before the stop reached this worker: it never goes out, and, as a
          // cancelled check, leaves its page as it was.
          Report report;
          {
            std::lock_guard guard(lock);
            report = LeaveRunning(page, false);
          }
          PostReport(report);
          context->page = nullptr;
          break;
        }
        Report report;
        if (const platform::TimeValue until = SiteWait(page); until != 0) {
          PageRecord* next = FinishScan(context, page, 0, &report);
          report.stored = StoreSiteWait(*context, *page, until);
          PostReport(report);
          context->page = next;
          continue;
        }
        const std::shared_ptr<const WatchedPart> watch = RulesOf(*context, page);
        std::unique_ptr<PageRecord> work = CheckVersioned(*context, watch.get());
        const platform::TimeValue wait_until =
            work->unavailable_reason == UnavailableReason::kSiteAskedToWait ? work->wait_until : 0;
        PageRecord* next = FinishScan(context, page, wait_until, &report);
        // No lock is held from here on. The flag stays set once a stop has set it, so a
        // cancelled check drops its results and the worker goes no further.
        report.stored = StoreResults(*context, std::move(work));
        PostReport(report);
        context->page = next;
      }
    } while (ExitStep(context));
  }

  // Checks the context's page, handing a text that the check found new or changed (or took
  // as a new start under new rules) to the version keeper, when there is one, before the page
  // leaves the running list.
  std::unique_ptr<PageRecord> CheckVersioned(ScanContext& context, const WatchedPart* watch) {
    VersionKeeper* const keeper = versions.load();
    if (keeper == nullptr) return CheckPage(context, nullptr, watch);
    std::optional<FetchedText> text;
    std::unique_ptr<PageRecord> work = CheckPage(context, &text, watch);
    if (text && (work->changed == 1 || text->new_start) && !IsCancelled(context)) {
      keeper->Keep(work->url, work->last_scanned, std::move(*text));
    }
    return work;
  }

  // Rules made ready once for every page whose stored text they are, within one reading.
  using PreparedByText =
      std::unordered_map<std::string_view, std::shared_ptr<const compare::PreparedRules>>;

  // The rules of one URL as the check applies them; null for empty rules. `prepared`, when
  // given, shares the prepared rules between the URLs with the same text (which must
  // outlive it).
  static std::shared_ptr<const WatchedPart> Watch(history::VersionStore* store,
                                                  const std::string& url, std::string_view text,
                                                  PreparedByText* prepared = nullptr) {
    compare::WatchRules rules = compare::ParseRules(text);
    if (rules.IsEmpty()) return nullptr;
    auto part = std::make_shared<WatchedPart>();
    std::shared_ptr<const compare::PreparedRules>* shared = nullptr;
    if (prepared != nullptr) shared = &(*prepared)[text];
    if (shared == nullptr || *shared == nullptr) {
      auto made = std::make_shared<const compare::PreparedRules>(rules);
      if (shared != nullptr) *shared = made;
      part->prepared = std::move(made);
    } else {
      part->prepared = *shared;
    }
    part->rules = std::move(rules);
    part->latest = [store, url] { return store->Latest(url); };
    return part;
  }

  // The page's watch rules, from the cache or the store; null without rules or a store.
  // Worker thread; the store's reads never wait for its writes.
  std::shared_ptr<const WatchedPart> RulesOf(const ScanContext& context, PageRecord* page) {
    {
      std::unique_lock wait(rules_wait_lock);
      rules_given.wait(wait, [&] { return !rules_awaited || IsCancelled(context); });
    }
    history::VersionStore* const store = rules_store.load();
    if (store == nullptr) return nullptr;
    std::string url;
    {
      PageLock page_lock(page->mutex());
      url = page->url;
    }
    const std::uint64_t generation = rules_generation.load();
    std::lock_guard guard(rules_lock);
    if (rules_read != generation) {
      auto all = store->AllRules();
      if (!all) {
        // Read this page's alone; the next check tries the whole table again.
        const std::optional<std::string> text = store->Rules(url);
        return text ? Watch(store, url, *text) : nullptr;
      }
      rules_cache.clear();
      PreparedByText prepared;  // a scan's pages often share their rules
      for (auto& [rules_url, text] : *all) {
        if (auto watch = Watch(store, rules_url, text, &prepared)) {
          rules_cache.emplace(rules_url, watch);
        }
      }
      rules_read = generation;
    }
    const auto found = rules_cache.find(url);
    return found != rules_cache.end() ? found->second : nullptr;
  }

  // Takes every waiting page off the list, telling the view of each (its row stops
  // showing "Updating") and then the new count: no worker may be left to report it. UI
  // thread.
  void DropWaiting() {
    std::vector<PageRecord*> dropped;
    {
      std::lock_guard guard(lock);
      dropped = waiting.TakeAll();
      for (PageRecord* page : dropped) queued.erase(page);
      // And those not placed yet, each once.
      for (std::deque<PageRecord*>* intake : {&intake_first, &intake_rest}) {
        for (PageRecord* page : *intake) {
          if (!running.contains(page) && queued.erase(page) != 0) dropped.push_back(page);
        }
        intake->clear();
      }
    }
    for (PageRecord* page : dropped) SendToUi([this, page] { TellView(page); });
    if (!dropped.empty()) SendToUi([this] { TellOpenConnections(); });
  }

  // Cancels every worker not cancelled yet. Every one, not only those with a connection at
  // this moment: one that is starting a check, between two fetches, or holding its next
  // page would otherwise go on to a server that may never answer.
  void CancelWorkers() {
    std::lock_guard guard(lock);
    for (Worker& worker : workers) {
      if (worker.context->cancel.exchange(1) != 0) continue;
      std::lock_guard connection(worker.context->connection_lock);
      if (worker.context->connection != nullptr) worker.context->connection->CancelBlockingCall();
    }
    {
      std::lock_guard wait(rules_wait_lock);  // no check between its test and its wait
    }
    rules_given.notify_all();
    connection_let_go.notify_all();  // under the queue lock: no worker between test and wait
  }
};

std::recursive_mutex& QueueLock(ScanQueue& queue) { return queue.state_->lock; }

platform::AdaptiveMutex& ConnectionCreationLock() {
  static platform::AdaptiveMutex lock;
  return lock;
}

void PublishConnection(ScanContext& context, LineConnection* connection) {
  std::lock_guard guard(context.connection_lock);
  context.connection = connection;
}

ScanQueue::ScanQueue(platform::UiThread* ui) : state_(std::make_unique<State>(ui)) {}

ScanQueue::~ScanQueue() {
  // No worker may outlive the lists it takes its pages from.
  StopAllScans();
}

void ScanQueue::AttachView(PageStateSink* view) { state_->view = view; }
void ScanQueue::DetachView(PageStateSink* view) {
  if (state_->view == view) state_->view = nullptr;
}
void ScanQueue::AttachStatusSink(StatusSink* frame) { state_->frame = frame; }
void ScanQueue::DetachStatusSink(StatusSink* frame) {
  if (state_->frame == frame) state_->frame = nullptr;
}

void ScanQueue::QueueScan(ScanDocument* document, PageRecord* page, QueueOrder order) {
  QueueScans(document, std::span<PageRecord* const>(&page, 1), order);
}

void ScanQueue::QueueScans(ScanDocument* document, std::span<PageRecord* const> pages,
                           QueueOrder order) {
  if (pages.empty()) return;
  State& q = *state_;
  q.JoinEnded();
  // Every call out of the queue is made with none of its locks held.
  if (document != nullptr) document->SetModifiedFlag();
  const bool first = order == QueueOrder::kFirst;
  // The pages count as queued at once and join the intake in order; the lock is let go now
  // and then for the workers that run pages queued before.
  constexpr std::size_t kPagesPerIntakeLock = 4096;
  for (std::size_t start = 0; start < pages.size(); start += kPagesPerIntakeLock) {
    const std::span<PageRecord* const> some =
        pages.subspan(start, std::min(kPagesPerIntakeLock, pages.size() - start));
    std::lock_guard guard(q.lock);
    if (start == 0) {
      q.document = document;
      // A round that starts on an idle queue reads the rules again: another program
      // (pagewarden-cli filter) may have stored some since the last round.
      if (q.queued.empty()) q.rules_generation.fetch_add(1);
      q.queued.reserve(q.queued.size() + pages.size());  // one rehash, not one per doubling
    }
    std::deque<PageRecord*>& intake = first ? q.intake_first : q.intake_rest;
    for (PageRecord* page : some) {
      // Waiting or running already, a page stays where it is, unless it is asked for first:
      // then a waiting one moves up.
      if (q.queued.insert(page).second || (first && !q.running.contains(page))) {
        intake.push_back(page);
      }
    }
  }
  // A first chunk now: a short list has its places, and its workers, on return. The rest
  // waits for the next pump, as the view's first rows and the window's answer to the
  // command come first.
  q.PlaceSlice(true);
  q.SendToUi([&q, pages] {
    if (q.view != nullptr) q.view->OnPagesQueued(pages);
    q.TellOpenConnections();
  });
}

bool ScanQueue::IsQueued(const PageRecord* page) const {
  State& q = *state_;
  std::lock_guard guard(q.lock);
  return q.queued.count(page) != 0;
}

void ScanQueue::ForgetPage(const PageRecord* page) {
  State& q = *state_;
  std::lock_guard guard(q.lock);
  q.waiting.Remove(page);
  if (q.running.contains(page)) {
    q.forgotten.insert(page);  // its check's report is not made
  } else {
    q.queued.erase(page);  // an intake entry of it is passed over
  }
  q.reports.erase(page);  // the reports on their way are dropped when they arrive
}

void ScanQueue::ForgetPages(std::span<PageRecord* const> pages) {
  if (pages.size() == 1) {
    ForgetPage(pages.front());
    return;
  }
  State& q = *state_;
  std::lock_guard guard(q.lock);
  for (PageRecord* page : pages) {
    q.reports.erase(page);
    q.waiting.Remove(page);
    if (q.running.contains(page)) {
      q.forgotten.insert(page);  // its check's report is not made
    } else {
      q.queued.erase(page);  // an intake entry of it is passed over
    }
  }
}

void ScanQueue::StopAllScans() {
  platform::BusyScope busy;  // the wait for the workers can take a moment
  State& q = *state_;
  // A call run here may queue a page again; the loop ends only when nothing is left.
  for (;;) {
    q.DropWaiting();
    q.CancelWorkers();
    if (q.worker_count.load() == 0) {
      if (q.ui != nullptr) q.ui->PumpPending();  // the last workers' reports
      std::lock_guard guard(q.lock);
      if (q.queued.empty() && q.workers.empty()) break;
      continue;
    }
    if (q.ui != nullptr) {
      q.ui->PumpPending();
      q.ui->WaitForPending(kStopPoll);
    } else {
      std::this_thread::sleep_for(kStopPoll);
    }
  }
  q.JoinEnded();
  if (q.view != nullptr) q.view->ApplyScanStates(true);
}

void ScanQueue::ReportOpenConnections() {
  State& q = *state_;
  {
    std::lock_guard guard(q.lock);
    if (q.count_posted) return;  // the report on its way reads the count when it arrives
    if (q.ui == nullptr) return;
    q.count_posted = true;
  }
  q.ui->Post([&q] { q.TellOpenConnections(); });
}

void ScanQueue::KeepVersions(VersionKeeper* keeper) { state_->versions.store(keeper); }

void ScanQueue::WatchRulesFrom(history::VersionStore* store) {
  State& q = *state_;
  {
    std::lock_guard wait(q.rules_wait_lock);
    q.rules_store.store(store);
    RulesChanged();
    q.rules_awaited = false;
  }
  q.rules_given.notify_all();
}

void ScanQueue::AwaitRules() {
  std::lock_guard wait(state_->rules_wait_lock);
  state_->rules_awaited = true;
}

void ScanQueue::RulesChanged() { state_->rules_generation.fetch_add(1); }

void ScanQueue::SetLimits(const ConnectionLimits& limits) {
  const ConnectionLimits clamped = limits.Clamped();
  State& q = *state_;
  std::lock_guard guard(q.lock);
  q.in_all = static_cast<std::size_t>(clamped.in_all);
  q.waiting.SetPerSiteLimit(clamped.per_site);
  q.StartWorkers();  // for pages that a higher limit lets go now
}

ConnectionLimits ScanQueue::Limits() const {
  std::lock_guard guard(state_->lock);
  ConnectionLimits limits;
  limits.in_all = static_cast<int>(state_->in_all);
  limits.per_site = state_->waiting.per_site_limit();
  return limits;
}

void ScanQueue::HoldScansForTesting(bool hold) {
  std::lock_guard guard(state_->lock);
  state_->held = hold;
}

void ScanQueue::SetPlaceSliceForTesting(std::chrono::microseconds slice) {
  state_->place_slice = slice;
}

bool ScanQueue::ScanReportsOnTheirWay() const {
  std::lock_guard guard(state_->lock);
  return !state_->reports.empty();
}

int ScanQueue::WaitingCount() const {
  std::lock_guard guard(state_->lock);
  // Those not placed yet wait as well.
  return static_cast<int>(state_->queued.size() - state_->running.size());
}

int ScanQueue::RunningCount() const {
  std::lock_guard guard(state_->lock);
  return static_cast<int>(state_->running.size());
}

int ScanQueue::WorkerCount() const { return static_cast<int>(state_->worker_count.load()); }

}  // namespace pw
