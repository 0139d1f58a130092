#include "platform/disposal.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/thread_priority.h"

namespace pw::platform {
namespace {

// How long after its giving a disposal begins.
constexpr std::chrono::milliseconds kGrace{100};
// Elements destroyed between two sortings of the freed blocks.
constexpr std::size_t kStep = 256;
// An allocation above the per-thread caches' sizes: the allocator sorts the blocks freed
// since into its bins before it serves one.
constexpr std::size_t kSortingAllocation = 4000;
void* volatile sorting_block = nullptr;  // volatile: the allocation is never left out

void SortFreedBlocks() {
  sorting_block = std::malloc(kSortingAllocation);
  std::free(sorting_block);
}

// One thread for the process, started by the first disposal and joined at exit, once all
// it was given is destroyed. Made at first use, so it is destroyed before the statics of
// the other files that the destructors it runs may need.
class Disposer {
 public:
  ~Disposer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Give(std::unique_ptr<Disposal::Held> held) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back({std::move(held), std::chrono::steady_clock::now()});
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
  }

  void Drain() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = given_ + waiting_.size();
    done_.wait(lock, [&] { return destroyed_ >= target; });
  }

 private:
  void Run() {
    LowerCurrentThreadPriority();  // never ahead of the user interface
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, with nothing left
      Given given = std::move(waiting_.front());
      waiting_.pop_front();
      ++given_;
      const bool hurry = stopping_;
      lock.unlock();
      // The command that freed it goes on first (its allocations would wait for this
      // thread's), and paints.
      if (!hurry) std::this_thread::sleep_until(given.at + kGrace);
      std::unique_ptr<Disposal::Held>& held = given.held;
      while (!held->Step(kStep)) SortFreedBlocks();
      held.reset();
      SortFreedBlocks();
      lock.lock();
      ++destroyed_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  struct Given {
    std::unique_ptr<Disposal::Held> held;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Given> waiting_;    // guarded by mutex_
  std::uint64_t given_ = 0;      // taken off waiting_; guarded
  std::uint64_t destroyed_ = 0;  // guarded by mutex_
  bool stopping_ = false;        // guarded by mutex_
  std::thread thread_;
};

Disposer& Shared() {
  static Disposer disposer;
  return disposer;
}

}  // namespace

void Disposal::Give(std::unique_ptr<Held> held) { Shared().Give(std::move(held)); }

void Disposal::Drain() { Shared().Drain(); }

void MergeFreedMemoryAtOnce() {
#ifdef M_MXFAST
  mallopt(M_MXFAST, 0);  // no fast bins; the per-thread caches still serve the common case
#endif
}

}  // namespace pw::platform
