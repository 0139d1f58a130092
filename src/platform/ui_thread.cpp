#include "platform/ui_thread.h"

namespace pw::platform {

QueuedUiThread::QueuedUiThread() : owner_(std::this_thread::get_id()) {}

void QueuedUiThread::Send(const std::function<void()>& call) {
  if (std::this_thread::get_id() == owner_) {
    call();
    return;
  }
  Pending pending{&call};
  std::unique_lock lock(mutex_);
  queue_.push_back(&pending);
  arrived_.notify_all();
  finished_.wait(lock, [&] { return pending.done; });
}

void QueuedUiThread::PumpPending() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    Pending* pending = queue_.front();
    queue_.pop_front();
    lock.unlock();
    (*pending->call)();
    lock.lock();
    pending->done = true;
    finished_.notify_all();
  }
}

void QueuedUiThread::WaitForPending(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
}

}  // namespace pw::platform
