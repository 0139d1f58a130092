#include "platform/ui_thread.h"

#include <utility>

namespace pw::platform {

QueuedUiThread::QueuedUiThread(std::function<void()> wake)
    : owner_(std::this_thread::get_id()), wake_(std::move(wake)) {}

void QueuedUiThread::Send(const std::function<void()>& call) {
  if (std::this_thread::get_id() == owner_) {
    call();
    return;
  }
  Pending pending;
  pending.call = &call;
  std::unique_lock lock(mutex_);
  const bool first = queue_.empty();
  queue_.push_back(&pending);
  arrived_.notify_one();
  if (first && wake_) wake_();
  pending.finished.wait(lock, [&] { return pending.done; });
}

void QueuedUiThread::PumpPending() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    Pending* pending = queue_.front();
    queue_.pop_front();
    lock.unlock();
    (*pending->call)();
    lock.lock();
    // Notified under the lock: the sender cannot return, and take its Pending with it,
    // before this thread lets go of the lock.
    pending->done = true;
    pending->finished.notify_one();
  }
}

void QueuedUiThread::WaitForPending(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
}

}  // namespace pw::platform
