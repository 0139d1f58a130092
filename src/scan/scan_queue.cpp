#include "scan/scan_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/busy_indicator.h"
#include "platform/thread_priority.h"
#include "platform/ui_thread.h"
#include "scan/line_socket.h"
#include "scan/page_check.h"
#include "scan/scan_internal.h"

namespace pw {
namespace {

constexpr std::size_t kMaxWorkers = 16;

struct Worker {
  std::thread thread;
  std::unique_ptr<ScanContext> context;
};

// The process-wide queue. Lives until exit, so workers never outlive it.
struct Queue {
  std::recursive_mutex lock;
  std::mutex creation_lock;
  std::deque<CUrl*> waiting;       // Guarded by lock.
  std::vector<CUrl*> running;      // Guarded by lock.
  std::list<Worker> workers;       // Guarded by lock; the worker list and map in one.
  std::vector<std::thread> ended;  // Guarded by lock; workers past their exit step, to join.
  std::atomic<std::size_t> worker_count{0};
  bool held = false;  // Guarded by lock.  // mirrors workers.size() for lock-free tests

  // Read on any thread; set and cleared on the UI thread only.
  std::atomic<platform::UiThread*> ui{nullptr};
  // Read and written on the UI thread only (workers reach them through a sent call).
  PageStateSink* view = nullptr;
  StatusSink* frame = nullptr;
};

Queue& TheQueue() {
  static Queue* queue = new Queue;  // never destroyed: workers may still run at exit
  return *queue;
}

// Sends the call to the UI thread and waits for it; nothing without a UI thread.
void SendToUi(const std::function<void()>& call) {
  if (platform::UiThread* ui = TheQueue().ui.load()) ui->Send(call);
}

void SendPageState(CUrl* page) {
  SendToUi([page] {
    if (PageStateSink* view = TheQueue().view) view->OnPageScanStateChanged(page);
  });
}

// Shows the count of open connections in the main window. UI thread. The count is read
// here, when the UI thread takes the call, not when a worker sent it: reports from several
// workers may be taken in any order, and the last one taken must not show a count that is
// already gone.
void TellOpenConnections() {
  Queue& q = TheQueue();
  StatusSink* frame = q.frame;
  if (frame == nullptr) return;
  char text[64];
  {
    std::lock_guard guard(q.lock);
    std::snprintf(text, sizeof text, "%d open connections.",
                  static_cast<int>(q.running.size() + q.waiting.size()));
  }
  frame->OnOpenConnections(text);
}

// Joins the workers that have passed their exit step. UI thread, no queue lock held.
void JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard guard(TheQueue().lock);
    ended.swap(TheQueue().ended);
  }
  for (auto& thread : ended) thread.join();
}

// The next page for a worker whose context holds none, or its end. Returns false when
// the worker is to end; its context is then destroyed.
bool ExitStep(ScanContext* context) {
  Queue& q = TheQueue();
  std::lock_guard guard(q.lock);
  if (!q.waiting.empty()) {
    context->page = q.waiting.front();
    q.waiting.pop_front();
    q.running.push_back(context->page);
    return true;
  }
  auto it = std::find_if(q.workers.begin(), q.workers.end(),
                         [context](const Worker& w) { return w.context.get() == context; });
  if (it != q.workers.end()) {
    q.ended.push_back(std::move(it->thread));
    q.workers.erase(it);  // destroys the context
    q.worker_count.store(q.workers.size());
  }
  return false;
}

// Takes the finished page off the running list and hands out the first waiting page.
CUrl* FinishScan(CUrl* page) {
  Queue& q = TheQueue();
  std::lock_guard guard(q.lock);
  std::erase(q.running, page);
  if (q.waiting.empty()) return nullptr;
  CUrl* next = q.waiting.front();
  q.waiting.pop_front();
  q.running.push_back(next);
  return next;
}

void ScanThreadProc(ScanContext* context) {
  platform::LowerCurrentThreadPriority();
  do {
    while (context->page != nullptr) {
      CUrl* page = context->page;
      std::unique_ptr<CUrl> work = CheckPage(*context);
      CUrl* next = FinishScan(page);
      // No lock is held from here to the end of the send below. The row's refresh and the
      // new count go to the UI thread in one call, in that order, and the worker waits for
      // both: one hand-off per check instead of two.
      const bool stored = StoreResults(*context, std::move(work));
      SendToUi([page, stored] {
        if (PageStateSink* view = TheQueue().view; stored && view != nullptr) {
          view->OnPageScanStateChanged(page);
        }
        TellOpenConnections();
      });
      context->page = next;
    }
  } while (ExitStep(context));
}

}  // namespace

std::recursive_mutex& QueueLock() { return TheQueue().lock; }
std::mutex& ConnectionCreationLock() { return TheQueue().creation_lock; }

void PublishConnection(ScanContext& context, CLineSocket* connection) {
  std::lock_guard guard(TheQueue().lock);
  context.connection = connection;
}

void SetScanUiThread(platform::UiThread* ui) { TheQueue().ui.store(ui); }
void SetScanView(PageStateSink* view) { TheQueue().view = view; }
void SetScanMainWindow(StatusSink* frame) { TheQueue().frame = frame; }

void QueueScan(ScanDocument* document, CUrl* page) {
  JoinEnded();
  Queue& q = TheQueue();
  {
    std::lock_guard guard(q.lock);
    if (document != nullptr) document->SetModifiedFlag();
    const bool queued = std::find(q.running.begin(), q.running.end(), page) != q.running.end() ||
                        std::find(q.waiting.begin(), q.waiting.end(), page) != q.waiting.end();
    if (!queued) {
      if (q.workers.size() >= kMaxWorkers || q.held) {
        q.waiting.push_back(page);
      } else {
        q.running.push_back(page);
        auto context = std::make_unique<ScanContext>();
        context->page = page;
        context->document = document;
        ScanContext* raw = context.get();
        try {
          std::thread thread(ScanThreadProc, raw);
          // The worker cannot reach its entry before this: its FinishScan waits for the lock.
          q.workers.push_back(Worker{std::move(thread), std::move(context)});
          q.worker_count.store(q.workers.size());
        } catch (const std::system_error&) {
          std::erase(q.running, page);  // the row must not stay at "Updating"
        }
      }
    }
    ReportOpenConnections();
  }
  SendPageState(page);
}

bool IsQueued(const CUrl* page) {
  Queue& q = TheQueue();
  std::lock_guard guard(q.lock);
  return std::find(q.running.begin(), q.running.end(), page) != q.running.end() ||
         std::find(q.waiting.begin(), q.waiting.end(), page) != q.waiting.end();
}

void ForgetWaitingPage(const CUrl* page) {
  std::lock_guard guard(TheQueue().lock);
  std::erase(TheQueue().waiting, page);
}

void StopAllScans() {
  platform::BusyScope busy;  // the wait for the workers can take a moment
  Queue& q = TheQueue();
  for (;;) {
    CUrl* page = nullptr;
    {
      std::lock_guard guard(q.lock);
      if (q.waiting.empty()) break;
      page = q.waiting.front();
      q.waiting.pop_front();
    }
    SendPageState(page);  // no longer queued: its row stops showing "Updating"
  }
  {
    // Every worker is cancelled, not only those with a connection at this moment: one that
    // is starting a check, between two fetches, or waiting for this thread with its next
    // page already handed out would otherwise go on to a server that may never answer.
    std::lock_guard guard(q.lock);
    for (Worker& worker : q.workers) {
      worker.context->cancel.store(1);
      if (worker.context->connection != nullptr) worker.context->connection->CancelBlockingCall();
    }
  }
  // Workers send their last messages to this thread and wait for them; keep handling
  // them until every worker has ended.
  while (q.worker_count.load() != 0) {
    if (platform::UiThread* ui = q.ui.load()) {
      ui->PumpPending();
      ui->WaitForPending(std::chrono::milliseconds(5));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (platform::UiThread* ui = q.ui.load()) ui->PumpPending();
  JoinEnded();
}

void ReportOpenConnections() { SendToUi(TellOpenConnections); }

void HoldScansForTesting(bool hold) {
  std::lock_guard guard(TheQueue().lock);
  TheQueue().held = hold;
}

int WaitingCount() {
  std::lock_guard guard(TheQueue().lock);
  return static_cast<int>(TheQueue().waiting.size());
}

int RunningCount() {
  std::lock_guard guard(TheQueue().lock);
  return static_cast<int>(TheQueue().running.size());
}

int WorkerCount() { return static_cast<int>(TheQueue().worker_count.load()); }

}  // namespace pw
