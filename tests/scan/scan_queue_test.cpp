#include "scan/scan_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compare/watch_rules.h"
#include "document/page_list.h"
#include "history/version_store.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/line_connection.h"
#include "scan/scan_internal.h"
#include "support/scan_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::PageLockHolder;
using test::TestHttpServer;
using test::WaitUntil;
using namespace std::chrono_literals;

// True when a thread other than this one can take the queue lock within two seconds: a
// worker holds it only for a moment, this thread for as long as it holds it.
bool QueueLockFreeForOthers(ScanQueue& queue) {
  bool taken = false;
  std::thread other([&] {
    taken = WaitUntil(
        [&] {
          if (!QueueLock(queue).try_lock()) return false;
          QueueLock(queue).unlock();
          return true;
        },
        2s);
  });
  other.join();
  return taken;
}

// Records the reports as the list view gets them, and takes each page's lock as a view
// does, so a report of a destroyed page shows (to the address sanitizer as well). A page
// the test destroyed is counted without being touched.
class RecordingView : public PageStateSink {
 public:
  explicit RecordingView(ScanQueue& scans) : queue(scans) {}
  void OnPageScanStateChanged(PageRecord* page) override {
    if (destroyed.count(reinterpret_cast<std::uintptr_t>(page)) != 0) {
      ++reports_of_destroyed;
      return;
    }
    {
      PageLock lock(page->mutex());
      queue.IsQueued(page);
    }
    pages.push_back(page);
    max_workers = std::max(max_workers, queue.WorkerCount());
    if (probe_lock && !QueueLockFreeForOthers(queue)) ++called_with_queue_lock;
  }
  ScanQueue& queue;
  std::vector<PageRecord*> pages;
  std::set<std::uintptr_t> destroyed;
  int reports_of_destroyed = 0;
  int max_workers = 0;
  bool probe_lock = false;
  int called_with_queue_lock = 0;
};

class RecordingFrame : public StatusSink {
 public:
  explicit RecordingFrame(ScanQueue& scans) : queue(scans) {}
  void OnOpenConnections(int count) override {
    last = count;
    max_workers = std::max(max_workers, queue.WorkerCount());
    if (probe_lock && !QueueLockFreeForOthers(queue)) ++called_with_queue_lock;
  }
  ScanQueue& queue;
  int last = -1;
  int max_workers = 0;
  bool probe_lock = false;
  int called_with_queue_lock = 0;
};

class ProbingDocument : public ScanDocument {
 public:
  explicit ProbingDocument(ScanQueue& scans) : queue(scans) {}
  void SetModifiedFlag(bool) override {
    if (!QueueLockFreeForOthers(queue)) ++called_with_queue_lock;
  }
  ScanQueue& queue;
  int called_with_queue_lock = 0;
};

class ScanQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Eight sites of two connections each, so that sixteen pages fill every worker.
    ASSERT_TRUE(server_.ListenOnHosts(8));
    queue_.AttachView(&view_);
    queue_.AttachStatusSink(&frame_);
  }
  void TearDown() override {
    server_.ReleaseHeld();
    queue_.StopAllScans();
    queue_.DetachView(&view_);
    queue_.DetachStatusSink(&frame_);
  }

  // The URL of `path` on the next of the eight sites, one after the other.
  std::string SpreadUrl(const std::string& path) {
    return server_.Url(path, "127.0.0." + std::to_string(next_site_++ % 8 + 1));
  }
  // Pages at /0, /1, ... of the test server, owned by the fixture, each on the next site.
  std::vector<PageRecord*> MakePages(int count) {
    std::vector<PageRecord*> made;
    for (int i = 0; i < count; ++i) {
      const std::string path = "/" + std::to_string(pages_.size());
      server_.SetResponse(path, "HTTP/1.0 200 OK\r\n\r\npage " + path + "\r\n");
      auto page = std::make_unique<PageRecord>();
      page->url = SpreadUrl(path);
      page->header = "old\r\n";
      made.push_back(page.get());
      pages_.push_back(std::move(page));
    }
    return made;
  }

  // Runs the UI thread's waiting calls until `done` holds or the deadline passes, then
  // once more, for the reports a worker posted on its way out.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done() && std::chrono::steady_clock::now() < end) {
      ui_.PumpPending();
      ui_.WaitForPending(5ms);
    }
    ui_.PumpPending();
    return done();
  }
  bool AllIdle() {
    return queue_.WorkerCount() == 0 && queue_.RunningCount() == 0 && queue_.WaitingCount() == 0;
  }
  // A page of the document, answered by the server at `path`.
  PageRecord* DocumentPage(const std::string& path) {
    server_.SetResponse(path, "HTTP/1.0 200 OK\r\n\r\npage\r\n");
    auto page = std::make_unique<PageRecord>();
    page->url = SpreadUrl(path);
    PageRecord* raw = page.get();
    doc_.AddPageRecord(std::move(page));
    return raw;
  }
  // True once the page's check has finished and a worker's report waits for this thread.
  bool WaitForFinishedAndReported() {
    return WaitUntil([&] { return queue_.RunningCount() == 0 && ui_.WaitForPending(0ms); });
  }

  platform::QueuedUiThread ui_;
  ScanQueue queue_{&ui_};
  RecordingView view_{queue_};
  RecordingFrame frame_{queue_};
  platform::MemorySettings settings_;
  test::ScriptedPrompt prompt_;
  PageList doc_{settings_, prompt_, queue_};
  TestHttpServer server_;
  std::vector<std::unique_ptr<PageRecord>> pages_;
  int next_site_ = 0;
};

TEST_F(ScanQueueTest, SixteenWorkersAndTheRestWaitInOrder) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  const auto pages = MakePages(20);
  for (PageRecord* page : pages) queue_.QueueScan(&doc_, page);

  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(queue_.WorkerCount(), 16);
  EXPECT_EQ(queue_.RunningCount(), 16);
  EXPECT_EQ(queue_.WaitingCount(), 4);
  EXPECT_EQ(frame_.last, 20);
  EXPECT_TRUE(
      std::all_of(pages.begin(), pages.end(), [&](PageRecord* p) { return queue_.IsQueued(p); }));
  EXPECT_THAT(view_.pages, ::testing::ElementsAreArray(pages));

  // Queueing again changes no list but is reported again.
  queue_.QueueScan(&doc_, pages[19]);
  queue_.QueueScan(&doc_, pages[0]);
  EXPECT_EQ(queue_.WaitingCount(), 4);
  EXPECT_EQ(queue_.RunningCount(), 16);
  EXPECT_EQ(view_.pages.back(), pages[0]);

  ASSERT_TRUE(server_.WaitForHeld(16, 10s));
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));

  EXPECT_EQ(frame_.last, 0);
  EXPECT_LE(view_.max_workers, 16);
  EXPECT_LE(frame_.max_workers, 16);
  EXPECT_EQ(server_.Requests().size(), 20u);
  for (PageRecord* page : pages) {
    PageLock lock(page->mutex());
    EXPECT_EQ(page->header, "HTTP/1.0 200 OK\r\n") << page->url;
    EXPECT_FALSE(queue_.IsQueued(page));
  }
}

// Each queue keeps its own pages and workers; one that goes stops its scans first, so its
// checks never touch the pages afterwards, and the other queue's scans go on.
TEST_F(ScanQueueTest, AQueueThatGoesStopsItsOwnScansAlone) {
  server_.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  const auto pages = MakePages(18);
  queue_.QueueScan(&doc_, pages[0]);
  ASSERT_TRUE(server_.WaitForRequests(1, 10s));
  {
    platform::QueuedUiThread other_ui;
    ScanQueue other(&other_ui);
    RecordingView other_view(other);
    other.AttachView(&other_view);
    for (std::size_t i = 1; i < pages.size(); ++i) other.QueueScan(&doc_, pages[i]);
    EXPECT_EQ(other.WorkerCount(), 16);  // its own 16, whatever the first queue runs
    EXPECT_EQ(other.WaitingCount(), 1);
    EXPECT_FALSE(other.IsQueued(pages[0]));
    EXPECT_FALSE(queue_.IsQueued(pages[1]));
    ASSERT_TRUE(server_.WaitForRequests(17, 10s));
    other.DetachView(&other_view);
  }
  EXPECT_EQ(queue_.WorkerCount(), 1);
  EXPECT_TRUE(queue_.IsQueued(pages[0]));
  for (std::size_t i = 1; i < pages.size(); ++i) {
    PageLock lock(pages[i]->mutex());
    EXPECT_EQ(pages[i]->header, "old\r\n");
    EXPECT_EQ(pages[i]->last_scanned, 0);
    EXPECT_EQ(pages[i]->busy_count, 0);
  }
  EXPECT_EQ(server_.Requests().size(), 17u);
}

TEST_F(ScanQueueTest, StopAllScansDropsWaitingAndCancelsRunning) {
  server_.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  const auto pages = MakePages(20);
  for (PageRecord* page : pages) queue_.QueueScan(&doc_, page);
  ASSERT_TRUE(server_.WaitForRequests(16, 10s));
  view_.pages.clear();

  queue_.StopAllScans();

  EXPECT_TRUE(AllIdle());
  // The waiting pages are told to the view first, in queueing order; cancelled checks send
  // nothing for their pages.
  EXPECT_THAT(view_.pages, ::testing::ElementsAre(pages[16], pages[17], pages[18], pages[19]));
  for (PageRecord* page : pages) {
    PageLock lock(page->mutex());
    EXPECT_FALSE(queue_.IsQueued(page));
    EXPECT_EQ(page->header, "old\r\n");
    EXPECT_EQ(page->last_scanned, 0);
    EXPECT_EQ(page->busy_count, 0);
  }
}

TEST_F(ScanQueueTest, PageQueuedBeforeAWorkersExitStepIsScanned) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  const auto pages = MakePages(17);
  for (int i = 0; i < 16; ++i) queue_.QueueScan(&doc_, pages[i]);
  ASSERT_TRUE(server_.WaitForHeld(16, 10s));
  {
    // Every worker finishes its check, finds nothing waiting, and then waits to store its
    // results: none has reached its exit step.
    PageLockHolder holder({pages.begin(), pages.begin() + 16});
    server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
    server_.ReleaseHeld();
    ASSERT_TRUE(WaitUntil([&] { return queue_.RunningCount() == 0; }));
    ASSERT_EQ(queue_.WorkerCount(), 16);

    queue_.QueueScan(&doc_, pages[16]);
    EXPECT_EQ(queue_.WaitingCount(), 1);
  }
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));
  PageLock lock(pages[16]->mutex());
  EXPECT_EQ(pages[16]->header, "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(server_.Requests().size(), 17u);
}

TEST_F(ScanQueueTest, StopCancelsAPageHandedOutBeforeTheResultsWereStored) {
  // A page that did go out would hold the stop this long; the run would show it.
  LineConnection::SetTimeoutsForTesting(3s, 3s);
  server_.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  const auto pages = MakePages(17);
  server_.SetMode("/0", TestHttpServer::Mode::kHold);
  for (PageRecord* page : pages) queue_.QueueScan(&doc_, page);
  ASSERT_TRUE(server_.WaitForRequests(16, 10s));
  ASSERT_TRUE(server_.WaitForHeld(1, 10s));
  {
    // The worker of /0 finishes its check, is handed the waiting page, and then waits to
    // store its results. The stop comes then; the lock goes only when the stop has ended
    // the other fifteen workers, so the cancel has reached this one before it stores.
    PageLockHolder holder({pages[0]}, [&] { return queue_.WorkerCount() == 1; });
    server_.ReleaseHeld();
    ASSERT_TRUE(WaitUntil([&] { return queue_.WaitingCount() == 0; }));
    queue_.StopAllScans();
  }
  LineConnection::SetTimeoutsForTesting(0ms, 0ms);
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(server_.Requests().size(), 16u);  // the handed-out page never went out
  for (PageRecord* page : {pages[0], pages[16]}) {
    PageLock lock(page->mutex());
    EXPECT_EQ(page->header, "old\r\n") << page->url;  // the check of /0 was cut short too
    EXPECT_EQ(page->busy_count, 0);
  }
}

TEST_F(ScanQueueTest, NoReportOfAPageRemovedAfterItsCheckFinished) {
  PageRecord* page = DocumentPage("/gone");
  queue_.QueueScan(&doc_, page);
  ASSERT_TRUE(WaitForFinishedAndReported());
  view_.destroyed.insert(reinterpret_cast<std::uintptr_t>(page));
  doc_.RemovePage(page);  // no longer queued: destroyed at once
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));
  EXPECT_EQ(view_.reports_of_destroyed, 0);
  EXPECT_EQ(frame_.last, 0);
}

TEST_F(ScanQueueTest, NoReportOfAPageRemovedWhileItsCheckRan) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  PageRecord* page = DocumentPage("/gone");
  queue_.QueueScan(&doc_, page);
  ASSERT_TRUE(server_.WaitForHeld(1, 10s));
  doc_.RemovePage(page);  // still running: kept until the queue lets go of it
  server_.ReleaseHeld();
  ASSERT_TRUE(WaitForFinishedAndReported());
  view_.destroyed.insert(reinterpret_cast<std::uintptr_t>(page));
  doc_.ScanDuePages();  // the timer's pass destroys the removed pages the queue let go
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));
  EXPECT_EQ(view_.reports_of_destroyed, 0);
  EXPECT_EQ(frame_.last, 0);
}

TEST_F(ScanQueueTest, NoSinkIsCalledWithTheQueueLockHeld) {
  ProbingDocument document(queue_);
  view_.probe_lock = true;
  frame_.probe_lock = true;
  const auto pages = MakePages(3);
  // Queueing, queueing again and dropping waiting pages, with no worker about.
  queue_.HoldScansForTesting(true);
  for (PageRecord* page : pages) queue_.QueueScan(&document, page);
  queue_.QueueScan(&document, pages[0]);
  queue_.StopAllScans();
  queue_.HoldScansForTesting(false);
  // And the reports of real checks.
  for (PageRecord* page : pages) queue_.QueueScan(&document, page);
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));

  EXPECT_EQ(view_.pages.size(), 3u + 1u + 3u + 3u + 3u);
  EXPECT_EQ(frame_.last, 0);
  EXPECT_EQ(document.called_with_queue_lock, 0);
  EXPECT_EQ(view_.called_with_queue_lock, 0);
  EXPECT_EQ(frame_.called_with_queue_lock, 0);
}

// Dropping the waiting pages changes the count as much as a check that ends: the status bar
// shows the new one, even when no worker is left to report.
TEST_F(ScanQueueTest, StopReportsTheCountOfTheDroppedPages) {
  const auto pages = MakePages(2);
  queue_.HoldScansForTesting(true);
  for (PageRecord* page : pages) queue_.QueueScan(&doc_, page);
  EXPECT_EQ(frame_.last, 2);
  queue_.StopAllScans();
  queue_.HoldScansForTesting(false);
  EXPECT_EQ(frame_.last, 0);
}

TEST_F(ScanQueueTest, ServersThatNeverAnswerReleaseEveryWorkerByTheTimeOut) {
  LineConnection::SetTimeoutsForTesting(200ms, 200ms);
  std::vector<std::unique_ptr<TestHttpServer>> silent;
  std::vector<std::unique_ptr<PageRecord>> pages;
  for (int i = 0; i < 16; ++i) {
    silent.push_back(std::make_unique<TestHttpServer>());
    silent.back()->SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
    pages.push_back(std::make_unique<PageRecord>());
    pages.back()->url = silent.back()->Url("/");
    pages.back()->header = "old\r\n";
  }
  // Queued together, after the servers (each a thread) exist: a slow start of the servers
  // must not let the first check time out before the last page is queued.
  for (const auto& page : pages) queue_.QueueScan(&doc_, page.get());
  EXPECT_EQ(queue_.WorkerCount(), 16);
  const bool idle = PumpUntil([&] { return AllIdle(); });
  LineConnection::SetTimeoutsForTesting(0ms, 0ms);
  ASSERT_TRUE(idle);
  for (const auto& page : pages) {
    PageLock lock(page->mutex());
    EXPECT_EQ(page->header, "");  // shown as "Unavailable"
    EXPECT_EQ(page->last_scanned, page->first_scanned);
    EXPECT_NE(page->last_scanned, 0);
  }
}

TEST_F(ScanQueueTest, ForgottenWaitingPageIsNeverScanned) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  const auto pages = MakePages(17);
  for (PageRecord* page : pages) queue_.QueueScan(&doc_, page);
  ASSERT_TRUE(server_.WaitForHeld(16, 10s));
  queue_.ForgetPage(pages[16]);
  EXPECT_FALSE(queue_.IsQueued(pages[16]));
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));
  EXPECT_EQ(server_.Requests().size(), 16u);
}

// The request paths the server holds now, in any order.
std::multiset<std::string> HeldPaths(const TestHttpServer& server) {
  std::multiset<std::string> paths;
  for (const auto& held : server.HeldRequests()) paths.insert(held.second);
  return paths;
}

// The path of each request the server received, in order.
std::vector<std::string> RequestPaths(const TestHttpServer& server) {
  std::vector<std::string> paths;
  for (const std::string& request : server.Requests()) {
    const std::size_t start = request.find(' ') + 1;
    paths.push_back(request.substr(start, request.find(' ', start) - start));
  }
  return paths;
}

// A long list takes its places in the waiting list in slices, with the UI thread's pumps
// between them; until then its pages count as queued, and what happens meanwhile keeps the
// order a list placed at once would have. Here each slice places one chunk of 256 pages.
class LongListTest : public ScanQueueTest {
 protected:
  static constexpr int kPages = 600;  // a first slice, and two more after it
  void SetUp() override {
    ScanQueueTest::SetUp();
    queue_.SetPlaceSliceForTesting(std::chrono::microseconds(0));
  }
  // One connection in all: the requests come in the queue's order.
  void OneAtATime() {
    ConnectionLimits one;
    one.in_all = 1;
    queue_.SetLimits(one);
  }
};

TEST_F(LongListTest, EveryPageCountsAsQueuedBeforeItHasItsPlace) {
  queue_.HoldScansForTesting(true);
  const auto pages = MakePages(kPages);
  queue_.QueueScans(&doc_, pages);
  EXPECT_EQ(queue_.WaitingCount(), kPages);
  EXPECT_EQ(frame_.last, kPages);
  EXPECT_TRUE(
      std::all_of(pages.begin(), pages.end(), [&](PageRecord* p) { return queue_.IsQueued(p); }));
  EXPECT_THAT(view_.pages, ::testing::ElementsAreArray(pages));
  EXPECT_TRUE(ui_.WaitForPending(0ms));  // the next slice
  ui_.PumpPending();
  EXPECT_EQ(queue_.WaitingCount(), kPages);
  EXPECT_FALSE(ui_.WaitForPending(0ms));  // every page has its place
  queue_.StopAllScans();
  queue_.HoldScansForTesting(false);
  EXPECT_EQ(frame_.last, 0);
}

// Scan Now of a page that has no place yet, and of one that waits, puts them first; the
// list queued again meanwhile changes nothing: every page goes out once, in order.
TEST_F(LongListTest, ScanNowWhileALongListIsQueuedGoesFirstAndEachPageGoesOutOnce) {
  OneAtATime();
  const auto pages = MakePages(kPages);
  server_.SetMode("/0", TestHttpServer::Mode::kHold);
  queue_.QueueScans(&doc_, pages);
  ASSERT_TRUE(server_.WaitForHeld(1, 10s));
  queue_.QueueScan(&doc_, pages[500], QueueOrder::kFirst);  // not placed yet
  queue_.QueueScan(&doc_, pages[3], QueueOrder::kFirst);    // waiting
  queue_.QueueScans(&doc_, pages);                          // Scan All Now again
  EXPECT_EQ(queue_.WaitingCount(), kPages - 1);
  server_.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));

  std::vector<std::string> expected = {"/0", "/500", "/3"};
  for (int i = 1; i < kPages; ++i) {
    if (i != 3 && i != 500) expected.push_back("/" + std::to_string(i));
  }
  EXPECT_THAT(RequestPaths(server_), ::testing::ElementsAreArray(expected));
  EXPECT_EQ(frame_.last, 0);
}

TEST_F(LongListTest, AStopWhileALongListIsQueuedEndsEveryPageAtOnce) {
  server_.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  const auto pages = MakePages(kPages);
  queue_.QueueScans(&doc_, pages);
  ASSERT_TRUE(server_.WaitForRequests(16, 10s));
  view_.pages.clear();

  queue_.StopAllScans();

  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(frame_.last, 0);
  // Every page that did not run is told to the view once, in queueing order.
  EXPECT_THAT(view_.pages, ::testing::ElementsAreArray(pages.begin() + 16, pages.end()));
  ui_.PumpPending();  // a slice that was on its way finds nothing left
  EXPECT_EQ(queue_.WorkerCount(), 0);
  EXPECT_EQ(server_.Requests().size(), 16u);
  for (PageRecord* page : pages) {
    PageLock lock(page->mutex());
    EXPECT_FALSE(queue_.IsQueued(page));
    EXPECT_EQ(page->header, "old\r\n");
  }
}

// Pages removed from the document before their place came are never touched again: not
// scanned, not reported (the address sanitizer sees a read of a removed page).
TEST_F(LongListTest, PagesRemovedWhileALongListIsQueuedAreNeverScanned) {
  OneAtATime();
  std::vector<PageRecord*> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(DocumentPage("/" + std::to_string(i)));
  server_.SetMode("/0", TestHttpServer::Mode::kHold);
  queue_.QueueScans(&doc_, pages);
  ASSERT_TRUE(server_.WaitForHeld(1, 10s));
  // One waiting, one with no place yet, and a run of both together.
  std::vector<PageRecord*> removed = {pages[100], pages[400]};
  for (int i = 250; i < 270; ++i) removed.push_back(pages[static_cast<std::size_t>(i)]);
  for (PageRecord* page : removed) view_.destroyed.insert(reinterpret_cast<std::uintptr_t>(page));
  std::set<std::string> removed_paths;
  for (PageRecord* page : removed) {
    removed_paths.insert(page->url.substr(page->url.rfind('/')));
  }
  doc_.RemovePage(pages[100]);
  doc_.RemovePages(std::vector<PageRecord*>(removed.begin() + 1, removed.end()));
  for (PageRecord* page : removed) EXPECT_FALSE(queue_.IsQueued(page));
  EXPECT_EQ(queue_.WaitingCount(), kPages - 1 - static_cast<int>(removed.size()));
  server_.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));

  EXPECT_EQ(view_.reports_of_destroyed, 0);
  EXPECT_EQ(frame_.last, 0);
  const std::vector<std::string> requested = RequestPaths(server_);
  EXPECT_EQ(requested.size(), static_cast<std::size_t>(kPages) - removed.size());
  for (const std::string& path : requested) EXPECT_EQ(removed_paths.count(path), 0u) << path;
}

class SiteLimitTest : public ScanQueueTest {
 protected:
  // A page at `path` on site 127.0.0.`site`.
  PageRecord* SitePage(int site, const std::string& path) {
    server_.SetResponse(path, "HTTP/1.0 200 OK\r\n\r\n" + path + "\r\n");
    auto page = std::make_unique<PageRecord>();
    page->url = server_.Url(path, "127.0.0." + std::to_string(site));
    page->header = "old\r\n";
    page->signature = "sig";
    pages_.push_back(std::move(page));
    return pages_.back().get();
  }
  void Limits(int per_site, int in_all) {
    ConnectionLimits limits;
    limits.per_site = per_site;
    limits.in_all = in_all;
    queue_.SetLimits(limits);
  }
  // Releases what the server holds and waits until it has had `requests` requests in all
  // and holds `held` of them.
  bool ReleaseUntilHeld(int held, std::size_t requests) {
    server_.ReleaseHeld();
    return WaitUntil(
        [&] { return server_.Requests().size() == requests && server_.HeldCount() == held; });
  }
  bool Idle() {
    return PumpUntil([&] { return AllIdle(); });
  }
};

TEST_F(SiteLimitTest, ABusySiteWaitsWhileOtherSitesGoAheadInOrder) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  std::vector<PageRecord*> pages;
  for (const auto& [site, path] : std::vector<std::pair<int, std::string>>{
           {2, "/a1"}, {2, "/a2"}, {2, "/a3"}, {3, "/b1"}, {2, "/a4"}, {4, "/c1"}, {2, "/a5"}}) {
    pages.push_back(SitePage(site, path));
  }
  queue_.QueueScans(&doc_, pages);
  ASSERT_TRUE(server_.WaitForHeld(4, 10s));
  EXPECT_EQ(HeldPaths(server_), (std::multiset<std::string>{"/a1", "/a2", "/b1", "/c1"}));
  EXPECT_EQ(queue_.RunningCount(), 4);
  EXPECT_EQ(queue_.WaitingCount(), 3);
  EXPECT_EQ(frame_.last, 7);  // the waiting pages count as open connections
  for (PageRecord* page : pages) EXPECT_TRUE(queue_.IsQueued(page));

  ASSERT_TRUE(ReleaseUntilHeld(2, 6));
  EXPECT_EQ(HeldPaths(server_), (std::multiset<std::string>{"/a3", "/a4"}));
  // A higher limit lets the last one go at once.
  Limits(3, 16);
  ASSERT_TRUE(
      WaitUntil([&] { return server_.Requests().size() == 7 && server_.HeldCount() == 3; }));
  EXPECT_EQ(HeldPaths(server_), (std::multiset<std::string>{"/a3", "/a4", "/a5"}));
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  ASSERT_TRUE(Idle());

  EXPECT_EQ(server_.MostOpenAtOnce("127.0.0.2"), 3);
  EXPECT_EQ(server_.MostOpenAtOnce("127.0.0.3"), 1);
  EXPECT_EQ(server_.Requests().size(), 7u);
  for (PageRecord* page : pages) {
    PageLock lock(page->mutex());
    EXPECT_EQ(page->header, "HTTP/1.0 200 OK\r\n") << page->url;
  }
}

// With watch rules a check lets its site's connection go once it has read the page, before
// it works out the watched part: still never more connections than the limits.
TEST_F(SiteLimitTest, NoSiteEverSeesMoreThanItsLimit) {
  const struct {
    int per_site;
    int in_all;
    bool watched;
  } cases[] = {{1, 64, false}, {2, 16, false}, {3, 5, false},
               {1, 64, true},  {2, 16, true},  {3, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.per_site) + " per site, " + std::to_string(c.in_all) +
                 (c.watched ? ", watched" : ""));
    TestHttpServer server;
    ASSERT_TRUE(server.ListenOnHosts(4));
    test::TempDir dir;
    history::OpenResult opened = history::VersionStore::Open(dir.File("history.sqlite"));
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    compare::WatchRules rules;
    rules.selector_kind = compare::WatchRules::Selector::kCss;
    rules.selector = "p";
    std::vector<std::unique_ptr<PageRecord>> pages;
    std::vector<PageRecord*> queued;
    for (int i = 0; i < 120; ++i) {
      const std::string path = "/" + std::to_string(i);
      server.SetResponse(path, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>" +
                                   std::string(20000, 'x') + "</p>\r\n");
      pages.push_back(std::make_unique<PageRecord>());
      // Most pages on one site, the rest spread over three others.
      const int site = i % 4 == 0 ? i / 4 % 3 + 2 : 1;
      pages.back()->url = server.Url(path, "127.0.0." + std::to_string(site));
      queued.push_back(pages.back().get());
      if (c.watched) {
        ASSERT_TRUE(opened.store->SetRules(pages.back()->url, compare::SerializeRules(rules)));
      }
    }
    ScanQueue queue(&ui_);
    ConnectionLimits limits;
    limits.per_site = c.per_site;
    limits.in_all = c.in_all;
    queue.SetLimits(limits);
    queue.WatchRulesFrom(opened.store.get());
    int most_workers = 0;
    queue.QueueScans(nullptr, queued);
    while (queue.WorkerCount() != 0 || queue.RunningCount() != 0 || queue.WaitingCount() != 0) {
      most_workers = std::max(most_workers, queue.WorkerCount());
      ui_.PumpPending();
      ui_.WaitForPending(1ms);
    }
    ui_.PumpPending();
    EXPECT_EQ(server.Requests().size(), 120u);
    EXPECT_LE(most_workers, c.in_all);
    for (const auto& page : pages) {
      PageLock lock(page->mutex());
      EXPECT_EQ(page->header.rfind("HTTP/1.0 200 OK", 0), 0u) << page->url;
      EXPECT_EQ(page->signature.find("rules") != std::string::npos, c.watched) << page->signature;
    }
    for (int site = 1; site <= 4; ++site) {
      EXPECT_LE(server.MostOpenAtOnce("127.0.0." + std::to_string(site)), c.per_site) << site;
    }
  }
}

TEST_F(SiteLimitTest, ScanNowGoesAheadOfTheWaitingPages) {
  Limits(2, 1);
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  std::vector<PageRecord*> pages;
  for (int i = 1; i <= 4; ++i) pages.push_back(SitePage(i, "/p" + std::to_string(i)));
  queue_.QueueScans(&doc_, pages);
  ASSERT_TRUE(server_.WaitForHeld(1, 10s));
  PageRecord* now = SitePage(5, "/now");
  PageRecord* also_now = SitePage(6, "/also");
  queue_.QueueScans(&doc_, std::vector<PageRecord*>{now, also_now}, QueueOrder::kFirst);
  // Asked for first while it waits: it moves up, after those asked for before it.
  queue_.QueueScan(&doc_, pages[3], QueueOrder::kFirst);
  // A page asked for again in turn keeps its place.
  queue_.QueueScan(&doc_, pages[1]);
  EXPECT_EQ(queue_.WaitingCount(), 5);
  for (std::size_t requests = 2; requests <= 6; ++requests) {
    ASSERT_TRUE(ReleaseUntilHeld(1, requests));
  }
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  ASSERT_TRUE(Idle());
  EXPECT_THAT(RequestPaths(server_),
              ::testing::ElementsAre("/p1", "/now", "/also", "/p4", "/p2", "/p3"));
}

TEST_F(SiteLimitTest, AStopEndsThePagesThatWaitForTheirSite) {
  Limits(1, 16);
  server_.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  std::vector<PageRecord*> pages;
  for (const char* path : {"/a1", "/a2", "/a3"}) pages.push_back(SitePage(2, path));
  pages.push_back(SitePage(3, "/b1"));
  queue_.QueueScans(&doc_, pages);
  ASSERT_TRUE(server_.WaitForRequests(2, 10s));
  EXPECT_EQ(queue_.WaitingCount(), 2);
  const auto start = std::chrono::steady_clock::now();
  queue_.StopAllScans();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not the receive time-out
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(frame_.last, 0);
  EXPECT_THAT(RequestPaths(server_), ::testing::UnorderedElementsAre("/a1", "/b1"));
  for (PageRecord* page : pages) {
    PageLock lock(page->mutex());
    EXPECT_FALSE(queue_.IsQueued(page));
    EXPECT_EQ(page->header, "old\r\n");
  }
}

TEST_F(SiteLimitTest, ASiteThatAsksToWaitIsLeftAloneUntilThen) {
  // Sun, 06 Nov 1994 08:49:37 GMT; 09:00:00 is 623 s later, 08:00:00 long past.
  constexpr platform::TimeValue kNow = 784111777;
  const struct {
    const char* answer;
    platform::TimeValue until;
  } cases[] = {
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120", kNow + 120},
      {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: Sun, 06 Nov 1994 09:00:00 GMT",
       kNow + 623},
      {"HTTP/1.1 429 Too Many Requests", kNow + 60},
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: Sun, 06 Nov 1994 08:00:00 GMT", kNow + 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    platform::SetNowForTesting(kNow);
    TestHttpServer server;
    ASSERT_TRUE(server.ListenOnHosts(3));
    server.SetResponse("/busy", TestHttpServer::Response(c.answer, "<p>slow down</p>"));
    std::vector<std::unique_ptr<PageRecord>> pages;
    for (const auto& [site, path] : std::vector<std::pair<int, std::string>>{
             {2, "/busy"}, {2, "/a1"}, {3, "/b1"}, {2, "/a2"}}) {
      server.SetResponse(path == "/busy" ? "/unused" : path,
                         TestHttpServer::Response("HTTP/1.0 200 OK", path));
      pages.push_back(std::make_unique<PageRecord>());
      pages.back()->url = server.Url(path, "127.0.0." + std::to_string(site));
      pages.back()->header = "HTTP/1.0 200 OK\r\n";
      pages.back()->signature = "sig";
      pages.back()->changed = 0;
    }
    ScanQueue queue(&ui_);
    ConnectionLimits one;
    one.per_site = 1;  // the pages of the site come after its answer
    queue.SetLimits(one);
    test::ScanUntilIdle(ui_, queue, doc_, pages);
    EXPECT_THAT(RequestPaths(server), ::testing::UnorderedElementsAre("/busy", "/b1"));
    for (std::size_t i : {0u, 1u, 3u}) {
      const PageRecord& page = *pages[i];
      SCOPED_TRACE(page.url);
      EXPECT_EQ(page.unavailable_reason, UnavailableReason::kSiteAskedToWait);
      EXPECT_EQ(page.wait_until, c.until);
      EXPECT_EQ(page.header, "");  // "Unavailable", with the reason
      EXPECT_EQ(page.signature, "sig");
      EXPECT_EQ(page.changed, 0);
      EXPECT_EQ(page.last_attempt, kNow);
    }
    EXPECT_EQ(pages[2]->unavailable_reason, UnavailableReason::kNone);
    EXPECT_EQ(pages[2]->header, "HTTP/1.0 200 OK\r\n");

    // A round before the moment still leaves the site alone; the first after it scans.
    platform::SetNowForTesting(c.until - 1);
    test::ScanUntilIdle(ui_, queue, doc_, std::vector<PageRecord*>{pages[1].get()});
    EXPECT_EQ(server.Requests().size(), 2u);
    platform::SetNowForTesting(c.until);
    test::ScanUntilIdle(ui_, queue, doc_, std::vector<PageRecord*>{pages[1].get()});
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(pages[1]->unavailable_reason, UnavailableReason::kNone);
    EXPECT_EQ(pages[1]->header, "HTTP/1.0 200 OK\r\n");
  }
  platform::SetNowForTesting(std::nullopt);
}

}  // namespace
}  // namespace pw
