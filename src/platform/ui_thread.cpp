#include "platform/ui_thread.h"

#include <utility>

namespace pw::platform {

QueuedUiThread::QueuedUiThread(std::function<void()> wake)
    : owner_(std::this_thread::get_id()), wake_(std::move(wake)) {}

bool QueuedUiThread::Enqueue(Entry entry) {
  const bool first = queue_.empty();
  queue_.push_back(std::move(entry));
  if (first && wake_) wake_();
  // Only a waiting UI thread needs the notification; otherwise it finds the call when it
  // next pumps.
  return ui_waiting_;
}

void QueuedUiThread::Send(const std::function<void()>& call) {
  if (std::this_thread::get_id() == owner_) {
    call();
    return;
  }
  Pending pending;
  pending.call = &call;
  std::unique_lock lock(mutex_);
  if (Enqueue(Entry{nullptr, &pending})) arrived_.notify_one();
  pending.finished.wait(lock, [&] { return pending.done; });
}

void QueuedUiThread::Post(std::function<void()> call) {
  if (std::this_thread::get_id() == owner_) {
    call();
    return;
  }
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    notify = Enqueue(Entry{std::move(call), nullptr});
  }
  // Outside the lock, so the woken thread does not find it still held.
  if (notify) arrived_.notify_one();
}

void QueuedUiThread::Defer(std::function<void()> call) {
  // The caller is the UI thread, so no one waits to be notified.
  std::lock_guard lock(mutex_);
  Enqueue(Entry{std::move(call), nullptr});
}

void QueuedUiThread::PumpPending() { Pump(false, {}); }

bool QueuedUiThread::PumpFor(std::chrono::steady_clock::duration budget) {
  return Pump(true, std::chrono::steady_clock::now() + budget);
}

bool QueuedUiThread::Pump(bool sliced, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (taken_.empty()) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      taken_.swap(queue_);
    }
    while (!taken_.empty()) {
      // Off the list before it runs: a call that pumps again must not run it twice.
      Entry entry = std::move(taken_.front());
      taken_.pop_front();
      Run(entry);
      if (sliced && std::chrono::steady_clock::now() >= deadline) {
        if (!taken_.empty()) return true;
        std::lock_guard lock(mutex_);
        return !queue_.empty();
      }
    }
  }
}

void QueuedUiThread::Run(Entry& entry) {
  if (entry.sent == nullptr) {
    entry.posted();
    return;
  }
  (*entry.sent->call)();
  // Notified under the lock: the sender cannot return, and take its Pending with it, before
  // this thread lets go of the lock.
  std::lock_guard done(mutex_);
  entry.sent->done = true;
  entry.sent->finished.notify_one();
}

bool QueuedUiThread::WaitForPending(std::chrono::milliseconds timeout) {
  if (!taken_.empty()) return true;
  std::unique_lock lock(mutex_);
  ui_waiting_ = true;
  const bool arrived = arrived_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
  ui_waiting_ = false;
  return arrived;
}

}  // namespace pw::platform
