#include "scan/scan_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "document/pages_document.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/line_socket.h"
#include "support/silent_prompt.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

using test::TestHttpServer;
using namespace std::chrono_literals;

class RecordingView : public PageStateSink {
 public:
  void OnPageScanStateChanged(CUrl* page) override {
    pages.push_back(page);
    max_workers = std::max(max_workers, WorkerCount());
  }
  std::vector<CUrl*> pages;
  int max_workers = 0;
};

class RecordingFrame : public StatusSink {
 public:
  void OnOpenConnections(const std::string& text) override {
    last = text;
    max_workers = std::max(max_workers, WorkerCount());
  }
  std::string last;
  int max_workers = 0;
};

class ScanQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScanUiThread(&ui_);
    SetScanView(&view_);
    SetScanMainWindow(&frame_);
  }
  void TearDown() override {
    server_.ReleaseHeld();
    StopAllScans();
    SetScanView(nullptr);
    SetScanMainWindow(nullptr);
    SetScanUiThread(nullptr);
  }

  // Pages at /0, /1, ... of the test server, owned by the fixture.
  std::vector<CUrl*> MakePages(int count) {
    std::vector<CUrl*> made;
    for (int i = 0; i < count; ++i) {
      const std::string path = "/" + std::to_string(pages_.size());
      server_.SetResponse(path, "HTTP/1.0 200 OK\r\n\r\npage " + path + "\r\n");
      auto page = std::make_unique<CUrl>();
      page->url = server_.Url(path);
      page->header = "old\r\n";
      made.push_back(page.get());
      pages_.push_back(std::move(page));
    }
    return made;
  }

  // Runs the UI thread's waiting calls until `done` holds or the deadline passes.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      ui_.PumpPending();
      if (done()) return true;
      ui_.WaitForPending(5ms);
    }
    return done();
  }
  bool AllIdle() { return WorkerCount() == 0 && RunningCount() == 0 && WaitingCount() == 0; }
  // Waits until `count` pages run, without taking the workers' messages, so a worker that
  // has finished its page stays before its exit step.
  bool WaitUntilRunning(int count) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (RunningCount() != count && std::chrono::steady_clock::now() < end)
      ui_.WaitForPending(5ms);
    return RunningCount() == count;
  }

  platform::QueuedUiThread ui_;
  RecordingView view_;
  RecordingFrame frame_;
  platform::MemorySettings settings_;
  test::SilentPrompt prompt_;
  CVigilonDoc doc_{settings_, prompt_};
  TestHttpServer server_;
  std::vector<std::unique_ptr<CUrl>> pages_;
};

TEST_F(ScanQueueTest, SixteenWorkersAndTheRestWaitInOrder) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  const auto pages = MakePages(20);
  for (CUrl* page : pages) QueueScan(&doc_, page);

  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(WorkerCount(), 16);
  EXPECT_EQ(RunningCount(), 16);
  EXPECT_EQ(WaitingCount(), 4);
  EXPECT_EQ(frame_.last, "20 open connections.");
  EXPECT_TRUE(std::all_of(pages.begin(), pages.end(), [](CUrl* p) { return IsQueued(p); }));
  EXPECT_THAT(view_.pages, ::testing::ElementsAreArray(pages));

  // Queueing again changes no list but is reported again.
  QueueScan(&doc_, pages[19]);
  QueueScan(&doc_, pages[0]);
  EXPECT_EQ(WaitingCount(), 4);
  EXPECT_EQ(RunningCount(), 16);
  EXPECT_EQ(view_.pages.back(), pages[0]);

  ASSERT_TRUE(server_.WaitForHeld(16, 10s));
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));

  EXPECT_EQ(frame_.last, "0 open connections.");
  EXPECT_LE(view_.max_workers, 16);
  EXPECT_LE(frame_.max_workers, 16);
  EXPECT_EQ(server_.Requests().size(), 20u);
  for (CUrl* page : pages) {
    PageLock lock(page->mutex());
    EXPECT_EQ(page->header, "HTTP/1.0 200 OK\r\n") << page->url;
    EXPECT_FALSE(IsQueued(page));
  }
}

TEST_F(ScanQueueTest, StopAllScansDropsWaitingAndCancelsRunning) {
  server_.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  const auto pages = MakePages(20);
  for (CUrl* page : pages) QueueScan(&doc_, page);
  ASSERT_TRUE(server_.WaitForRequests(16, 10s));
  view_.pages.clear();

  StopAllScans();

  EXPECT_TRUE(AllIdle());
  // The waiting pages are told to the view first, in queueing order; cancelled checks send
  // nothing for their pages.
  EXPECT_THAT(view_.pages, ::testing::ElementsAre(pages[16], pages[17], pages[18], pages[19]));
  for (CUrl* page : pages) {
    PageLock lock(page->mutex());
    EXPECT_FALSE(IsQueued(page));
    EXPECT_EQ(page->header, "old\r\n");
    EXPECT_EQ(page->last_scanned, 0);
    EXPECT_EQ(page->busy_count, 0);
  }
}

TEST_F(ScanQueueTest, PageQueuedBeforeAWorkersExitStepIsScanned) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  const auto pages = MakePages(17);
  for (int i = 0; i < 16; ++i) QueueScan(&doc_, pages[i]);
  ASSERT_TRUE(server_.WaitForHeld(16, 10s));
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  // Every worker has finished its page and found nothing waiting, and now waits for this
  // thread to take its message: none has reached its exit step.
  ASSERT_TRUE(WaitUntilRunning(0));
  ASSERT_EQ(WorkerCount(), 16);

  QueueScan(&doc_, pages[16]);
  EXPECT_EQ(WaitingCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));
  PageLock lock(pages[16]->mutex());
  EXPECT_EQ(pages[16]->header, "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(server_.Requests().size(), 17u);
}

TEST_F(ScanQueueTest, StopAllScansCancelsAPageHandedOutBetweenChecks) {
  server_.SetDefaultMode(TestHttpServer::Mode::kHold);
  const auto pages = MakePages(17);
  server_.SetMode("/16", TestHttpServer::Mode::kNeverAnswer);
  for (CUrl* page : pages) QueueScan(&doc_, page);
  ASSERT_TRUE(server_.WaitForHeld(16, 10s));
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  // One worker has been handed the last page and waits for this thread before checking it.
  ASSERT_TRUE(WaitUntilRunning(1));
  ASSERT_EQ(WaitingCount(), 0);

  StopAllScans();
  EXPECT_TRUE(AllIdle());
  EXPECT_EQ(server_.Requests().size(), 16u);  // the handed-out page never went out
  PageLock lock(pages[16]->mutex());
  EXPECT_EQ(pages[16]->header, "old\r\n");
}

TEST_F(ScanQueueTest, ServersThatNeverAnswerReleaseEveryWorkerByTheTimeOut) {
  CLineSocket::SetTimeoutsForTesting(200ms, 200ms);
  std::vector<std::unique_ptr<TestHttpServer>> silent;
  std::vector<std::unique_ptr<CUrl>> pages;
  for (int i = 0; i < 16; ++i) {
    silent.push_back(std::make_unique<TestHttpServer>());
    silent.back()->SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
    pages.push_back(std::make_unique<CUrl>());
    pages.back()->url = silent.back()->Url("/");
    pages.back()->header = "old\r\n";
    QueueScan(&doc_, pages.back().get());
  }
  EXPECT_EQ(WorkerCount(), 16);
  const bool idle = PumpUntil([&] { return AllIdle(); });
  CLineSocket::SetTimeoutsForTesting(0ms, 0ms);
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
  for (CUrl* page : pages) QueueScan(&doc_, page);
  ASSERT_TRUE(server_.WaitForHeld(16, 10s));
  ForgetWaitingPage(pages[16]);
  EXPECT_FALSE(IsQueued(pages[16]));
  server_.SetDefaultMode(TestHttpServer::Mode::kRespond);
  server_.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return AllIdle(); }));
  EXPECT_EQ(server_.Requests().size(), 16u);
}

}  // namespace
}  // namespace pw
