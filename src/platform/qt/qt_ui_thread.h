#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "platform/net.h"
#include "platform/ui_thread.h"

class QSocketNotifier;
class QTimer;

namespace pw::platform {

// The UI thread of a Qt program. A worker's Send or Post waits in a queue under a lock; a
// call that finds the queue empty signals one wake-up descriptor that the Qt event loop
// watches, which then runs the waiting calls in slices of kSlice: a slice that leaves calls
// signals the descriptor again and returns, so input, timers and painting get their turn
// before the rest runs, however fast workers post. A pump that empties the queue stops
// watching the descriptor for kGather, so that the calls of that time are taken in one turn
// of the loop instead of waking it for each. Workers touch no Qt object. PumpPending runs
// only those calls, never timers, input or other posted events, so the engine can wait for
// its workers on the UI thread without the window being re-entered. Construct it on the UI
// thread once the QCoreApplication exists; it must outlive every worker that may send or
// post (StopAllScans before destruction).
class QtUiThread final : public UiThread {
 public:
  static constexpr std::chrono::milliseconds kSlice{4};
  static constexpr std::chrono::milliseconds kGather{1};

  QtUiThread();
  ~QtUiThread() override;
  QtUiThread(const QtUiThread&) = delete;
  QtUiThread& operator=(const QtUiThread&) = delete;

  void Send(const std::function<void()>& call) override { calls_.Send(call); }
  void Post(std::function<void()> call) override { calls_.Post(std::move(call)); }
  void Defer(std::function<void()> call) override { calls_.Defer(std::move(call)); }
  void PumpPending() override { calls_.PumpPending(); }
  bool PumpFor(std::chrono::steady_clock::duration budget) override {
    return calls_.PumpFor(budget);
  }
  bool WaitForPending(std::chrono::milliseconds timeout) override {
    return calls_.WaitForPending(timeout);
  }

 private:
  WakeEvent wake_;                             // signalled by senders, drained by the UI thread
  std::unique_ptr<QSocketNotifier> notifier_;  // watches wake_ on the UI thread
  std::unique_ptr<QTimer> gather_;             // watches again once kGather has passed
  QueuedUiThread calls_;
};

}  // namespace pw::platform
