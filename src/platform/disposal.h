#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace pw::platform {

// Destroys what it is given on a thread of its own, in the order given, so that freeing a
// long list's records and rows (tens of thousands of allocations, 100 ms and more) never
// holds the UI thread. What is given must be reachable from nowhere else: its destructors
// run on that thread while the giver goes on. A container goes a few elements at a time,
// with the allocator's bins put in order between them, so that the UI thread's next
// allocations do not meet a heap of freed blocks to sort. Any thread.
class Disposal {
 public:
  struct Held {
    virtual ~Held() = default;
    // Destroys up to `count` of the elements; true once none is left.
    virtual bool Step(std::size_t count) = 0;
  };
  // Takes `value` (moved from) and destroys it soon on the disposal thread. By value, so that
  // what the thread destroys is always its own, never a caller's object held by reference.
  template <typename T>
  static void Dispose(T value) {
    struct Of final : Held {
      explicit Of(T v) : value(std::move(v)) {}
      bool Step(std::size_t count) override {
        if constexpr (requires { value.pop_back(); }) {
          for (; count > 0 && !value.empty(); --count) value.pop_back();
          return value.empty();
        } else if constexpr (requires { value.erase(value.begin()); }) {
          for (; count > 0 && !value.empty(); --count) value.erase(value.begin());
          return value.empty();
        } else {
          T gone = std::move(value);
          return true;
        }
      }
      T value;
    };
    Give(std::make_unique<Of>(std::move(value)));
  }
  // Returns once everything given before the call is destroyed.
  static void Drain();

 private:
  static void Give(std::unique_ptr<Held> held);
};

// Has the allocator merge each freed block with its free neighbours at once. By default
// small blocks freed in numbers (a long list's rows, a sort's keys) wait in fast bins until
// a large allocation merges them all, on whichever thread makes it: tens of milliseconds
// on the UI thread in the middle of a command. Called once, at the start of the program.
void MergeFreedMemoryAtOnce();

}  // namespace pw::platform
