#include "platform/ui_thread.h"

namespace pw::platform {

QueuedUiThread::QueuedUiThread() : owner_(std::this_thread::get_id()) {}

void QueuedUiThread::Send(const std::function<void()>& call) {
  if (std::this_thread::get_id() == owner_) {
    call();
    return;
  }
  Pending pending;
  pending.call = &call;
  std::unique_lock lock(mutex_);
  queue_.push_back(&pending);
  arrived_.notify_one();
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
