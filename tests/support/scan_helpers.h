#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/page_record.h"
#include "platform/ui_thread.h"
#include "scan/line_socket.h"
#include "scan/page_check.h"
#include "scan/scan_internal.h"
#include "scan/scan_queue.h"

namespace pw::test {

// Runs CheckPage for the context's page on a worker thread and, once `started` says the
// check is waiting on its server, cancels it as StopAllScans does. Returns the working
// record for StoreResults.
inline std::unique_ptr<CUrl> CheckCancelledWhileWaiting(ScanContext& context,
                                                        const std::function<bool()>& started) {
  std::unique_ptr<CUrl> work;
  std::thread worker([&] { work = CheckPage(context); });
  const bool waiting = started();
  EXPECT_TRUE(waiting) << "the check never reached its server";
  {
    std::lock_guard guard(QueueLock());
    context.cancel = 1;
    EXPECT_NE(context.connection, nullptr);
    if (context.connection != nullptr) context.connection->CancelBlockingCall();
  }
  worker.join();
  return work;
}

// Queues every page and keeps taking the workers' calls on this (the UI) thread until
// the queue is empty.
template <typename Pages>
void ScanUntilIdle(platform::QueuedUiThread& ui, ScanDocument& document, const Pages& pages) {
  for (const auto& page : pages) QueueScan(&document, &*page);
  while (WorkerCount() != 0 || RunningCount() != 0 || WaitingCount() != 0) {
    ui.PumpPending();
    ui.WaitForPending(std::chrono::milliseconds(1));
  }
}

}  // namespace pw::test
