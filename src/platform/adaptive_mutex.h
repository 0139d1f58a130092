#pragma once

#include <pthread.h>

namespace pw::platform {

// A mutex that spins for a moment before it puts a contending thread to sleep (the C
// library's adaptive mutex). For a lock that many threads take for a few microseconds:
// there a sleep and a wake-up cost far more than the wait. Use it with std::lock_guard.
class AdaptiveMutex {
 public:
  AdaptiveMutex();
  ~AdaptiveMutex();
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace pw::platform
