#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pw::platform {

// The user-interface thread as the engine sees it. Workers hand it calls: Send waits until
// the call has run there (a synchronous send), Post returns at once. Calls run on the UI
// thread in the order they were handed over, sent and posted alike; on the UI thread itself
// both run the call directly. While the UI thread waits for workers it pumps the calls that
// wait for it, so a worker blocked in Send can finish.
class UiThread {
 public:
  virtual ~UiThread() = default;
  // Runs `call` on the UI thread and returns when it has run.
  virtual void Send(const std::function<void()>& call) = 0;
  // Runs `call` on the UI thread later, for a sender that needs no answer. What the call
  // refers to must stay valid until it has run. Without an override it is a Send.
  // By value for the overrides, which keep the call they are handed.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void Post(std::function<void()> call) { Send(call); }
  // Runs `call` on the UI thread at its next pump, also when called there (where Post runs
  // it at once), after the calls waiting by then: the UI thread splits its own long work
  // into slices this way, with the event loop's turn between them. UI thread only.
  virtual void Defer(std::function<void()> call) = 0;
  // Runs every call that waits for the UI thread, those handed over meanwhile included.
  // Only the UI thread calls it.
  virtual void PumpPending() = 0;
  // Runs waiting calls in their order until none is left or `budget` has passed (looked at
  // after each call, so one long call may overrun it); true when calls are left for a later
  // turn. An event loop pumps this way so that input gets its turn between slices. Only the
  // UI thread calls it. Without an override it is a PumpPending.
  virtual bool PumpFor(std::chrono::steady_clock::duration budget) {
    (void)budget;
    PumpPending();
    return false;
  }
  // Returns true as soon as a call is waiting, false when `timeout` has passed without one.
  // Only the UI thread calls it.
  virtual bool WaitForPending(std::chrono::milliseconds timeout) = 0;
};

// A UiThread whose calls wait in a queue until the owning thread pumps them. The thread
// that constructs it is the UI thread. Used by the command-line program and the tests, and
// inside the Qt one. `wake`, when given, is called on the sender's thread, under the
// queue's lock, each time a call arrives at an empty queue: an event loop wakes itself
// there to pump (the Qt one signals a descriptor that its loop watches). Pumping takes the
// waiting calls in batches, so many posted calls cost the UI thread one lock each time it
// comes round rather than one per call. A PumpFor that ends its slice keeps the rest of its
// batch, which runs first at the next pump of either kind.
class QueuedUiThread final : public UiThread {
 public:
  explicit QueuedUiThread(std::function<void()> wake = nullptr);
  QueuedUiThread(const QueuedUiThread&) = delete;
  QueuedUiThread& operator=(const QueuedUiThread&) = delete;

  void Send(const std::function<void()>& call) override;
  void Post(std::function<void()> call) override;
  void Defer(std::function<void()> call) override;
  void PumpPending() override;
  bool PumpFor(std::chrono::steady_clock::duration budget) override;
  bool WaitForPending(std::chrono::milliseconds timeout) override;

 private:
  // A sent call's sender waits on its own condition, on its stack until the call has run.
  struct Pending {
    const std::function<void()>* call = nullptr;
    bool done = false;                 // Guarded by mutex_.
    std::condition_variable finished;  // wakes only this sender, not every waiting one
  };
  // One call in the queue: a posted call owned here, or a sent one.
  struct Entry {
    std::function<void()> posted;
    Pending* sent = nullptr;
  };
  // Queues the entry; true when the UI thread waits and must be notified. Caller holds
  // mutex_.
  bool Enqueue(Entry entry);
  // Runs the calls taken and waiting until none is left or, with `sliced`, `deadline` has
  // passed; true when calls are left. UI thread.
  bool Pump(bool sliced, std::chrono::steady_clock::time_point deadline);
  // Runs one call and, for a sent one, lets its sender go. UI thread, no lock held.
  void Run(Entry& entry);

  const std::thread::id owner_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // a call was queued; only the UI thread waits on it
  std::deque<Entry> queue_;          // Guarded by mutex_.
  // Taken off queue_ by a pump and not yet run; they come before everything in queue_. UI
  // thread only.
  std::deque<Entry> taken_;
  bool ui_waiting_ = false;  // Guarded by mutex_: the UI thread is in WaitForPending
};

}  // namespace pw::platform
