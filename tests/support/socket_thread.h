#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "scan/line_connection.h"

namespace pw::test {

// Runs `operation` on its own thread, with a socket constructed on that thread as a scan
// worker does, so that the test thread can cancel it.
class SocketThread {
 public:
  explicit SocketThread(std::function<bool(LineConnection&)> operation)
      : thread_([this, operation] {
          LineConnection socket;
          {
            std::lock_guard lock(mutex_);
            socket_ = &socket;
          }
          changed_.notify_all();
          const bool result = operation(socket);
          std::unique_lock lock(mutex_);
          result_ = result;
          changed_.notify_all();
          // The socket lives until the test is done cancelling it.
          changed_.wait(lock, [this] { return may_end_; });
          socket_ = nullptr;
        }) {}
  ~SocketThread() {
    {
      std::lock_guard lock(mutex_);
      may_end_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void Cancel() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return socket_ != nullptr; });
    socket_->CancelBlockingCall();
  }
  // The operation's result, or nothing when it has not ended by the deadline.
  std::optional<bool> Result(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [this] { return result_.has_value(); });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  LineConnection* socket_ = nullptr;  // Guarded by mutex_.
  std::optional<bool> result_;        // Guarded by mutex_.
  bool may_end_ = false;              // Guarded by mutex_.
  std::thread thread_;                // last: starts once the rest exists
};

}  // namespace pw::test
