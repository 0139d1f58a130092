#include "platform/qt/qt_ui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace pw::platform {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds or 20 s have passed.
template <typename Predicate>
bool SpinUntil(Predicate done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return done();
}

TEST(QtUiThread, WorkersCallsRunOnTheUiThreadThroughTheEventLoop) {
  QtUiThread ui;
  const std::thread::id ui_id = std::this_thread::get_id();
  constexpr int kSenders = 16;
  constexpr int kCallsEach = 200;
  std::atomic<int> finished_senders{0};
  int calls_run = 0;  // only the UI thread touches it
  bool all_on_ui_thread = true;
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&] {
      for (int n = 0; n < kCallsEach; ++n) {
        bool ran = false;
        ui.Send([&] {
          all_on_ui_thread = all_on_ui_thread && std::this_thread::get_id() == ui_id;
          ++calls_run;
          ran = true;
        });
        // A synchronous send: the call has run when Send returns.
        if (!ran) all_on_ui_thread = false;
      }
      finished_senders.fetch_add(1);
    });
  }
  EXPECT_TRUE(SpinUntil([&] { return finished_senders.load() == kSenders; }));
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(calls_run, kSenders * kCallsEach);
  EXPECT_TRUE(all_on_ui_thread);
}

TEST(QtUiThread, PostedCallsRunThroughTheEventLoopInTheirOrder) {
  QtUiThread ui;
  constexpr int kCalls = 1000;
  int next = 0;  // only the UI thread touches it
  bool in_order = true;
  std::thread worker([&] {
    for (int i = 0; i < kCalls; ++i) {
      ui.Post([&, i] {
        in_order = in_order && next == i;
        ++next;
      });
    }
  });
  worker.join();  // the posts returned without the event loop running
  EXPECT_EQ(next, 0);
  EXPECT_TRUE(SpinUntil([&] { return next == kCalls; }));
  EXPECT_TRUE(in_order);
}

TEST(QtUiThread, SendOnTheUiThreadRunsAtOnce) {
  QtUiThread ui;
  bool ran = false;
  ui.Send([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(QtUiThread, ADeferredCallRunsThroughTheEventLoop) {
  QtUiThread ui;
  bool ran = false;
  ui.Defer([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(SpinUntil([&] { return ran; }));
}

TEST(QtUiThread, PumpPendingRunsOnlyTheWaitingCalls) {
  QtUiThread ui;
  bool timer_fired = false;
  bool posted_ran = false;
  QObject other;
  QTimer::singleShot(0, &other, [&] { timer_fired = true; });
  QMetaObject::invokeMethod(
      &other, [&] { posted_ran = true; }, Qt::QueuedConnection);

  bool sent_ran = false;
  std::thread worker([&] { ui.Send([&] { sent_ran = true; }); });
  // What StopAllScans does while it waits for its workers.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!sent_ran && std::chrono::steady_clock::now() < end) {
    ui.WaitForPending(5ms);
    ui.PumpPending();
  }
  worker.join();
  EXPECT_TRUE(sent_ran);
  EXPECT_FALSE(timer_fired) << "PumpPending ran a timer";
  EXPECT_FALSE(posted_ran) << "PumpPending ran another posted event";

  // The wake-up the send posted finds nothing left and does no harm.
  EXPECT_TRUE(SpinUntil([&] { return timer_fired && posted_ran; }));
}

// However many calls wait, the event loop gets its turn between slices: an event posted
// while the first call runs comes before the last call, and the calls keep their order.
// Each call outlasts a slice, so every slice runs one. PumpPending still takes all the rest.
TEST(QtUiThread, ALongRunOfPostedCallsLetsTheEventLoopIn) {
  QtUiThread ui;
  constexpr int kCalls = 8;
  std::vector<int> ran;  // only the UI thread touches it
  int ran_when_event_came = -1;
  QObject receiver;
  std::thread worker([&] {
    for (int i = 0; i < kCalls; ++i) {
      ui.Post([&, i] {
        if (i == 0) {
          QMetaObject::invokeMethod(
              &receiver, [&] { ran_when_event_came = static_cast<int>(ran.size()); },
              Qt::QueuedConnection);
        }
        std::this_thread::sleep_for(QtUiThread::kSlice + 1ms);
        ran.push_back(i);
      });
    }
  });
  worker.join();
  EXPECT_TRUE(SpinUntil([&] { return ran_when_event_came >= 0; }));
  EXPECT_GE(ran_when_event_came, 1);
  EXPECT_LT(ran_when_event_came, kCalls);

  ui.PumpPending();  // what StopAllScans does: everything, now
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(ran, expected);
  QCoreApplication::processEvents();  // a wake-up left signalled finds nothing to run
  EXPECT_EQ(ran.size(), expected.size());
}

TEST(QtUiThread, GoesSafelyWithAWakeUpStillSignalled) {
  auto ui = std::make_unique<QtUiThread>();
  bool ran = false;
  std::thread worker([&] { ui->Send([&] { ran = true; }); });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!ran && std::chrono::steady_clock::now() < end) {
    ui->WaitForPending(5ms);
    ui->PumpPending();
  }
  worker.join();
  ui.reset();  // its wake-up descriptor is still signalled
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pw::platform

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
