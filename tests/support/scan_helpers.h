#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/page_record.h"
#include "platform/ui_thread.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"
#include "scan/scan_internal.h"
#include "scan/scan_queue.h"

namespace pw::test {

// Runs both halves of a check of `page` on the calling thread, as a worker does; StoreResults'
// result.
inline bool Check(PageRecord& page) {
  ScanContext context;
  context.page = &page;
  std::unique_ptr<PageRecord> work = CheckPage(context);
  return StoreResults(context, std::move(work));
}

// Runs CheckPage for the context's page on a worker thread and, once `started` says the
// check is waiting on its server, cancels it as StopAllScans does. Returns the working
// record for StoreResults.
inline std::unique_ptr<PageRecord> CheckCancelledWhileWaiting(
    ScanContext& context, const std::function<bool()>& started) {
  std::unique_ptr<PageRecord> work;
  std::thread worker([&] { work = CheckPage(context); });
  const bool waiting = started();
  EXPECT_TRUE(waiting) << "the check never reached its server";
  {
    std::lock_guard guard(context.connection_lock);
    context.cancel = 1;
    EXPECT_NE(context.connection, nullptr);
    if (context.connection != nullptr) context.connection->CancelBlockingCall();
  }
  worker.join();
  return work;
}

// Queues every page and keeps taking the workers' calls on this (the UI) thread until
// the queue is empty and every report is in.
template <typename Pages>
void ScanUntilIdle(platform::QueuedUiThread& ui, ScanQueue& queue, ScanDocument& document,
                   const Pages& pages) {
  for (const auto& page : pages) queue.QueueScan(&document, &*page);
  while (queue.WorkerCount() != 0 || queue.RunningCount() != 0 || queue.WaitingCount() != 0) {
    ui.PumpPending();
    ui.WaitForPending(std::chrono::milliseconds(1));
  }
  ui.PumpPending();  // a worker posts its last report before it ends
}

// True once `done` holds, false when `deadline` has passed first. Polls without taking the
// UI thread's calls, so workers that wait for it stay where they are.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds the locks of some pages on a thread of its own, so that a worker that comes to one
// of them (to take its copy or to store its results) waits there. The locks are let go by
// Release, by destruction, or as soon as `release_when` holds (checked on the holding
// thread, for a release while this thread is busy in StopAllScans).
class PageLockHolder {
 public:
  explicit PageLockHolder(std::vector<PageRecord*> pages,
                          std::function<bool()> release_when = nullptr)
      : pages_(std::move(pages)), release_when_(std::move(release_when)) {
    thread_ = std::thread([this] { Hold(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return locked_; });
  }
  ~PageLockHolder() {
    Release();
    thread_.join();
  }
  PageLockHolder(const PageLockHolder&) = delete;
  PageLockHolder& operator=(const PageLockHolder&) = delete;

  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Hold() {
    for (PageRecord* page : pages_) page->Lock();
    std::unique_lock lock(mutex_);
    locked_ = true;
    changed_.notify_all();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released_ && std::chrono::steady_clock::now() < end) {
      if (release_when_) {
        lock.unlock();
        const bool now = release_when_();
        lock.lock();
        if (now) break;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    lock.unlock();
    for (PageRecord* page : pages_) page->Unlock();
  }

  const std::vector<PageRecord*> pages_;
  const std::function<bool()> release_when_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool locked_ = false;    // Guarded by mutex_.
  bool released_ = false;  // Guarded by mutex_.
  std::thread thread_;
};

}  // namespace pw::test
