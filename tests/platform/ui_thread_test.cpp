#include "platform/ui_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw::platform {
namespace {

using namespace std::chrono_literals;

// Pumps `ui` on this thread until `done` holds or 20 s have passed.
template <typename Predicate>
bool PumpUntil(QueuedUiThread& ui, Predicate done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < end) {
    ui.WaitForPending(5ms);
    ui.PumpPending();
  }
  return done();
}

TEST(QueuedUiThread, SentAndPostedCallsRunOnTheUiThreadInTheOrderGiven) {
  QueuedUiThread ui;
  const std::thread::id ui_id = std::this_thread::get_id();
  std::vector<std::string> ran;  // only the UI thread touches it
  bool all_on_ui_thread = true;
  std::atomic<bool> sent_had_run{false};
  std::atomic<bool> finished{false};
  auto record = [&](const char* name) {
    return [&, name] {
      all_on_ui_thread = all_on_ui_thread && std::this_thread::get_id() == ui_id;
      ran.push_back(name);
    };
  };
  std::thread worker([&] {
    ui.Post(record("post 1"));
    bool sent_ran = false;
    ui.Send([&] {
      record("send")();
      sent_ran = true;
    });
    sent_had_run = sent_ran;  // a send returns only once its call has run
    ui.Post(record("post 2"));
    finished = true;
  });
  EXPECT_TRUE(PumpUntil(ui, [&] { return finished.load(); }));
  worker.join();
  ui.PumpPending();
  EXPECT_THAT(ran, ::testing::ElementsAre("post 1", "send", "post 2"));
  EXPECT_TRUE(all_on_ui_thread);
  EXPECT_TRUE(sent_had_run);
}

TEST(QueuedUiThread, PostReturnsWithoutWaitingForTheUiThread) {
  QueuedUiThread ui;
  int ran = 0;
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) ui.Post([&ran, i] { ran = ran == i ? i + 1 : -1; });
  });
  worker.join();  // nobody has pumped yet
  EXPECT_EQ(ran, 0);
  ui.PumpPending();
  EXPECT_EQ(ran, 1000);  // each in its turn
}

TEST(QueuedUiThread, OnTheUiThreadCallsRunAtOnce) {
  QueuedUiThread ui;
  int ran = 0;
  ui.Send([&] { ++ran; });
  ui.Post([&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(ui.WaitForPending(0ms));  // nothing was queued
}

// A deferred call waits for a pump even on the UI thread, after the calls waiting then; one
// that defers the next runs it in the same PumpPending, or in the next slice.
TEST(QueuedUiThread, DeferredCallsRunAtTheNextPumpInTheirOrder) {
  QueuedUiThread ui;
  std::vector<std::string> ran;
  std::thread poster([&] { ui.Post([&] { ran.push_back("posted"); }); });
  poster.join();
  ui.Defer([&] {
    ran.push_back("deferred");
    ui.Defer([&] { ran.push_back("deferred again"); });
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(ui.WaitForPending(0ms));
  ui.PumpPending();
  EXPECT_THAT(ran, ::testing::ElementsAre("posted", "deferred", "deferred again"));

  ran.clear();
  ui.Defer([&] {
    std::this_thread::sleep_for(2ms);
    ran.push_back("first slice");
    ui.Defer([&] { ran.push_back("second slice"); });
  });
  EXPECT_TRUE(ui.PumpFor(1ms));
  EXPECT_THAT(ran, ::testing::ElementsAre("first slice"));
  EXPECT_FALSE(ui.PumpFor(1s));
  EXPECT_THAT(ran, ::testing::ElementsAre("first slice", "second slice"));
}

TEST(QueuedUiThread, WaitForPendingSaysWhetherACallArrived) {
  QueuedUiThread ui;
  EXPECT_FALSE(ui.WaitForPending(10ms));
  std::thread poster([&] { ui.Post([] {}); });
  EXPECT_TRUE(ui.WaitForPending(20s));  // woken by the post, not by the time-out
  poster.join();
  EXPECT_TRUE(ui.WaitForPending(0ms));  // still waiting until pumped
  ui.PumpPending();
  EXPECT_FALSE(ui.WaitForPending(0ms));
}

TEST(QueuedUiThread, WakeIsCalledWhenACallFindsTheQueueEmpty) {
  std::atomic<int> wakes{0};
  QueuedUiThread ui([&] { ++wakes; });
  std::thread poster([&] {
    ui.Post([] {});
    ui.Post([] {});  // the queue is not empty: no second wake
  });
  poster.join();
  EXPECT_EQ(wakes.load(), 1);
  ui.PumpPending();
  std::thread again([&] { ui.Post([] {}); });
  again.join();
  EXPECT_EQ(wakes.load(), 2);
  ui.PumpPending();
}

TEST(QueuedUiThread, PumpRunsTheCallsHandedOverWhileItRuns) {
  QueuedUiThread ui;
  std::mutex mutex;
  std::condition_variable changed;
  bool go = false;
  bool second_posted = false;
  bool second_ran = false;
  std::thread worker([&] {
    ui.Post([&] {
      // On the UI thread, inside the pump: let the worker post again, wait until it has.
      std::unique_lock lock(mutex);
      go = true;
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return second_posted; });
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return go; });
    lock.unlock();
    ui.Post([&] { second_ran = true; });
    lock.lock();
    second_posted = true;
    changed.notify_all();
  });
  ASSERT_TRUE(ui.WaitForPending(20s));
  ui.PumpPending();
  EXPECT_TRUE(second_ran);
  worker.join();
}

// A slice runs calls until its time is up (a budget of nothing: one call) and keeps the rest,
// which run first at the next pump of either kind, before calls handed over later; a call
// that pumps from inside a slice runs nothing twice.
TEST(QueuedUiThread, SlicesKeepTheOrderAndPumpPendingDrainsTheRest) {
  QueuedUiThread ui;
  std::vector<int> ran;  // only the UI thread touches it
  auto post_range = [&](int first, int last) {
    std::thread worker([&] {
      for (int i = first; i <= last; ++i) ui.Post([&ran, i] { ran.push_back(i); });
    });
    worker.join();
  };
  post_range(0, 4);
  EXPECT_TRUE(ui.PumpFor(std::chrono::nanoseconds(0)));
  EXPECT_THAT(ran, ::testing::ElementsAre(0));
  EXPECT_TRUE(ui.WaitForPending(0ms));  // what the slice left counts as waiting
  EXPECT_TRUE(ui.PumpFor(std::chrono::nanoseconds(0)));
  EXPECT_THAT(ran, ::testing::ElementsAre(0, 1));

  post_range(5, 6);  // behind the calls the slices left
  std::thread worker([&] {
    ui.Post([&] {
      ran.push_back(7);
      ui.PumpPending();  // a call that waits for workers, as StopAllScans does
      ran.push_back(-7);
    });
    ui.Post([&ran] { ran.push_back(8); });
  });
  worker.join();
  ui.PumpPending();
  EXPECT_THAT(ran, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, -7));
  EXPECT_FALSE(ui.PumpFor(std::chrono::hours(1)));  // nothing left
  EXPECT_FALSE(ui.WaitForPending(0ms));
}

// A sender waits while the UI thread pumps in the smallest slices, and is let go.
TEST(QueuedUiThread, SendCompletesUnderSlicedPumping) {
  QueuedUiThread ui;
  std::atomic<int> sent{0};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      ui.Post([] {});
      int value = 0;
      ui.Send([&value, i] { value = i + 1; });
      if (value == i + 1) sent.fetch_add(1);
    }
  });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (sent.load() < 100 && std::chrono::steady_clock::now() < end) {
    ui.WaitForPending(5ms);
    ui.PumpFor(std::chrono::nanoseconds(0));
  }
  worker.join();
  EXPECT_EQ(sent.load(), 100);
}

}  // namespace
}  // namespace pw::platform
