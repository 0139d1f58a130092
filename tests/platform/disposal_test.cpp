// The disposal thread: what it is given is destroyed there, whole and in order.

#include "platform/disposal.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pw::platform {
namespace {

// Notes its destruction: its name and the thread it ran on.
struct Noted {
  struct Log {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
  };
  Noted(Log* log, std::string name) : log(log), name(std::move(name)) {}
  Noted(const Noted&) = delete;
  ~Noted() {
    std::lock_guard lock(log->mutex);
    log->names.push_back(name);
    log->threads.push_back(std::this_thread::get_id());
  }
  Log* log;
  std::string name;
};

TEST(Disposal, DestroysEverythingGivenOnItsOwnThreadInOrder) {
  Noted::Log log;
  std::vector<std::string> expected;
  // Containers long enough to go in several steps, and a value that goes at once.
  std::vector<std::unique_ptr<Noted>> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(std::make_unique<Noted>(&log, "row"));
  expected.insert(expected.end(), 1000, "row");
  std::list<std::unique_ptr<Noted>> records;
  for (int i = 0; i < 700; ++i) records.push_back(std::make_unique<Noted>(&log, "record"));
  expected.insert(expected.end(), 700, "record");
  std::unordered_map<int, std::unique_ptr<Noted>> marks;
  for (int i = 0; i < 300; ++i) marks.emplace(i, std::make_unique<Noted>(&log, "mark"));
  expected.insert(expected.end(), 300, "mark");
  auto one = std::make_unique<Noted>(&log, "one");
  expected.push_back("one");

  Disposal::Dispose(std::move(rows));
  Disposal::Dispose(std::move(records));
  Disposal::Dispose(std::move(marks));
  Disposal::Dispose(std::move(one));
  // The givers keep nothing.
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(marks.empty());
  EXPECT_EQ(one, nullptr);
  Disposal::Drain();

  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.names, expected);
  for (const std::thread::id& thread : log.threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(Disposal, DrainWithNothingGivenReturns) {
  Disposal::Drain();
  Disposal::Dispose(std::vector<int>{});
  Disposal::Drain();
}

}  // namespace
}  // namespace pw::platform
