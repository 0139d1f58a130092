#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pw::platform {

// The user-interface thread as the engine sees it. Workers hand it calls and wait until
// they have run there (a synchronous send); the thread itself runs them at once. While
// the UI thread waits for workers it pumps the calls that wait for it, so a worker
// blocked in Send can finish.
class UiThread {
 public:
  virtual ~UiThread() = default;
  // Runs `call` on the UI thread and returns when it has run. On the UI thread itself
  // the call runs directly.
  virtual void Send(const std::function<void()>& call) = 0;
  // Runs every call that waits for the UI thread. Only the UI thread calls it.
  virtual void PumpPending() = 0;
  // Returns when a call is waiting or `timeout` has passed. Only the UI thread calls it.
  virtual void WaitForPending(std::chrono::milliseconds timeout) = 0;
};

// A UiThread whose calls wait in a queue until the owning thread pumps them. The thread
// that constructs it is the UI thread. Used by the command-line program and the tests, and
// inside the Qt one. `wake`, when given, is called on the sender's thread, under the
// queue's lock, each time a call arrives at an empty queue: an event loop posts itself a
// pump there.
class QueuedUiThread final : public UiThread {
 public:
  explicit QueuedUiThread(std::function<void()> wake = nullptr);
  QueuedUiThread(const QueuedUiThread&) = delete;
  QueuedUiThread& operator=(const QueuedUiThread&) = delete;

  void Send(const std::function<void()>& call) override;
  void PumpPending() override;
  void WaitForPending(std::chrono::milliseconds timeout) override;

 private:
  // Lives on the sender's stack until its call has run.
  struct Pending {
    const std::function<void()>* call = nullptr;
    bool done = false;                 // Guarded by mutex_.
    std::condition_variable finished;  // wakes only this sender, not every waiting one
  };
  const std::thread::id owner_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // a call was queued
  std::deque<Pending*> queue_;       // Guarded by mutex_.
};

}  // namespace pw::platform
