#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "platform/net.h"
#include "platform/ui_thread.h"

class QSocketNotifier;

namespace pw::platform {

// The UI thread of a Qt program. A worker's Send or Post waits in a queue under a lock; a
// call that finds the queue empty signals one wake-up descriptor that the Qt event loop
// watches, which then runs every waiting call. Workers touch no Qt object. PumpPending runs
// only those calls, never timers, input or other posted events, so the engine can wait for
// its workers on the UI thread without the window being re-entered. Construct it on the UI
// thread once the QCoreApplication exists; it must outlive every worker that may send or
// post (StopAllScans before destruction).
class QtUiThread final : public UiThread {
 public:
  QtUiThread();
  ~QtUiThread() override;
  QtUiThread(const QtUiThread&) = delete;
  QtUiThread& operator=(const QtUiThread&) = delete;

  void Send(const std::function<void()>& call) override { calls_.Send(call); }
  void Post(std::function<void()> call) override { calls_.Post(std::move(call)); }
  void PumpPending() override { calls_.PumpPending(); }
  bool WaitForPending(std::chrono::milliseconds timeout) override {
    return calls_.WaitForPending(timeout);
  }

 private:
  WakePipe wake_;                             // signalled by senders, drained by the UI thread
  std::unique_ptr<QSocketNotifier> notifier_;  // watches wake_ on the UI thread
  QueuedUiThread calls_;
};

}  // namespace pw::platform
