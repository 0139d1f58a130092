/*
 * Exercises waiting on sockets together with a wake-up descriptor that can end the wait early.
 * Each test gets a fresh connected pair: it waits on the near end and writes to or closes the far
 * end to make something happen. The wake-up takes precedence over ready data and stays signalled
 * until drained.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/net.h"

namespace pw::platform {
namespace {

using namespace std::chrono_literals;

// A connected pair of stream sockets and a wake-up descriptor, closed at the end.
class PollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateStreamPair(&near_, &far_));
    ASSERT_TRUE(wake_.Create());
  }
  void TearDown() override {
    CloseDescriptor(near_);
    CloseDescriptor(far_);
  }
  void WriteFar(const char* text) {
    std::size_t sent = 0;
    // The length leaves out the terminating NUL. A failed ASSERT here leaves only this helper, not
    // the calling test.
    ASSERT_EQ(SendSome(far_, text, std::char_traits<char>::length(text), &sent), IoResult::kDone);
  }

  int near_ = -1;
  int far_ = -1;
  WakeEvent wake_;
};

TEST_F(PollTest, WakeUpFromAnotherThreadEndsAWaitWithoutALimit) {
  // Starts as a value the test does not expect, so kCancelled can only come from the wait. The
  // join makes reading it here free of a race.
  WaitResult result = WaitResult::kReady;
  std::thread waiter([&] { result = WaitReadable(near_, wake_.fd(), kNoTimeout); });
  wake_.Signal();  // before or during the wait: either way the wait ends
  waiter.join();
  EXPECT_EQ(result, WaitResult::kCancelled);
}

TEST_F(PollTest, WakeUpStaysSignalledUntilDrained) {
  wake_.Signal();
  wake_.Signal();
  // Neither call has a time limit, so if the first used up the signal, the second would hang.
  EXPECT_EQ(WaitReadable(near_, wake_.fd(), kNoTimeout), WaitResult::kCancelled);
  EXPECT_EQ(WaitWritable(near_, wake_.fd(), kNoTimeout), WaitResult::kCancelled);
  wake_.Drain();
  EXPECT_EQ(WaitReadable(near_, wake_.fd(), 0ms), WaitResult::kTimedOut);
  wake_.Drain();  // draining an unsignalled one does not block
  EXPECT_EQ(WaitReadable(near_, wake_.fd(), 0ms), WaitResult::kTimedOut);
}

TEST_F(PollTest, WakeUpIsSeenBeforeReadyData) {
  WriteFar("x");
  EXPECT_EQ(WaitReadable(near_, wake_.fd(), 0ms), WaitResult::kReady);
  wake_.Signal();
  EXPECT_EQ(WaitReadable(near_, wake_.fd(), 0ms), WaitResult::kCancelled);
  EXPECT_EQ(WaitReadable(near_, -1, 0ms), WaitResult::kReady);  // no wake-up given
}

TEST_F(PollTest, TimesOutWhenNothingHappens) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitReadable(near_, wake_.fd(), 30ms), WaitResult::kTimedOut);
  // Only the lower bound is checked, since a busy machine may return much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST_F(PollTest, ItemsReportWhatTheyAreReadyFor) {
  WriteFar("x");
  std::array<PollItem, 3> items{};
  items[0] = {-1, true, true};  // skipped, but keeps its slot
  items[1] = {near_, true, false};
  items[2] = {far_, true, false};  // nothing to read on this end
  ASSERT_EQ(Poll(items, wake_.fd(), 0ms), WaitResult::kReady);
  EXPECT_FALSE(items[0].readable);
  EXPECT_TRUE(items[1].readable);
  EXPECT_FALSE(items[1].writable);  // not asked for
  EXPECT_FALSE(items[2].readable);
}

TEST_F(PollTest, HangUpCountsAsReadableAndWritable) {
  CloseDescriptor(far_);
  // Keeps TearDown from closing the old number again, which might by then belong to another
  // descriptor.
  far_ = -1;
  std::array<PollItem, 1> items{};
  items[0] = {near_, true, false};
  ASSERT_EQ(Poll(items, wake_.fd(), 0ms), WaitResult::kReady);
  EXPECT_TRUE(items[0].readable);
  // Reported though only reading was asked for, unlike plain readiness in the test above.
  EXPECT_TRUE(items[0].writable);
  char byte = 0;
  std::size_t count = 0;
  EXPECT_EQ(ReceiveSome(near_, &byte, 1, &count), IoResult::kClosed);
}

}  // namespace
}  // namespace pw::platform
