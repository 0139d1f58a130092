#include "document/scan_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"

namespace pw {
namespace {

using ::testing::ElementsAre;

class RecordingSink final : public ChangedPagesSink {
 public:
  void OnNoticePending() override { ++pending; }
  void OnPagesTurnedChanged(const std::vector<std::string>& names,
                            const std::vector<PageRecord*>& /*pages*/) override {
    notices.push_back(names);
  }
  int pending = 0;
  std::vector<std::vector<std::string>> notices;
};

class ScanSchedulerTest : public ::testing::Test {
 protected:
  ScanSchedulerTest() {
    queue_.HoldScansForTesting(true);  // queued pages wait; nothing reaches the network
    scheduler_.AttachSink(&sink_);
  }
  ~ScanSchedulerTest() override {
    scheduler_.DetachSink(&sink_);
    queue_.StopAllScans();
  }

  PageRecord* Add(const std::string& description, const std::string& url, bool changed,
                  std::int32_t frequency = kDaily, platform::TimeValue last_scanned = 0) {
    auto page = std::make_unique<PageRecord>();
    page->description = description;
    page->url = url;
    page->changed = changed ? 1 : 0;
    page->header = "HTTP/1.0 200 OK\r\n";
    page->frequency = frequency;
    page->last_scanned = last_scanned;
    PageRecord* raw = page.get();
    document_.AddPageRecord(std::move(page));
    return raw;
  }

  platform::QueuedUiThread ui_;
  ScanQueue queue_{&ui_};
  platform::MemorySettings settings_;
  test::ScriptedPrompt prompt_;
  PageList document_{settings_, prompt_, queue_};
  platform::TimeValue now_ = 0;
  ScanScheduler scheduler_{document_, queue_, [this] { return now_; }};
  RecordingSink sink_;
};

// A tick queues what is due at the scheduler's clock, whatever the system clock says.
TEST_F(ScanSchedulerTest, ATickQueuesThePagesDueAtItsClocksTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  const platform::TimeValue scanned = 1718020800;  // 2024-06-10 12:00 UTC
  PageRecord* hourly = Add("hourly", "http://a.invalid/", false, kHourly, scanned);
  PageRecord* daily = Add("daily", "http://b.invalid/", false, kDaily, scanned);
  PageRecord* manual = Add("manual", "http://c.invalid/", false, kManual, 0);
  const struct {
    platform::TimeValue now;
    bool hourly, daily;
  } cases[] = {
      {scanned + 60, false, false},
      {scanned + 3601, true, false},
      {scanned + 86400, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now - scanned);
    queue_.StopAllScans();
    now_ = c.now;
    scheduler_.Tick();
    EXPECT_EQ(queue_.IsQueued(hourly), c.hourly);
    EXPECT_EQ(queue_.IsQueued(daily), c.daily);
    EXPECT_FALSE(queue_.IsQueued(manual));
  }
}

// One notice once the pass is over, naming the pages it turned changed that are still
// changed and still listed, in the order they turned; a page without a description by its
// URL as shown, without its password.
TEST_F(ScanSchedulerTest, OneNoticeOnceThePassIsOver) {
  PageRecord* alpha = Add("Alpha", "http://a.invalid/", true, kManual);
  PageRecord* nameless = Add("", "http://user:secret@b.invalid/", true, kManual);
  PageRecord* seen = Add("Seen since", "http://c.invalid/", false, kManual);
  PageRecord* gone = Add("Gone", "http://d.invalid/", true, kManual);
  PageRecord* busy = Add("Busy", "http://e.invalid/", false, kManual);
  for (PageRecord* page : {nameless, alpha, seen, gone}) scheduler_.NoteTurnedChanged(page);
  EXPECT_EQ(sink_.pending, 4);
  scheduler_.ForgetPages(std::vector<PageRecord*>{gone});
  EXPECT_TRUE(scheduler_.NoticePending());

  queue_.QueueScan(&document_, busy);  // the pass goes on while a page waits
  for (int i = 0; i < 3; ++i) scheduler_.CheckPassOver(false);
  queue_.StopAllScans();
  scheduler_.CheckPassOver(true);   // the view's reports are not all in
  scheduler_.CheckPassOver(false);  // the first look that finds nothing going on
  EXPECT_TRUE(sink_.notices.empty());
  scheduler_.CheckPassOver(false);
  ASSERT_EQ(sink_.notices.size(), 1u);
  EXPECT_THAT(sink_.notices.front(), ElementsAre("http://user:***@b.invalid/", "Alpha"));
  EXPECT_FALSE(scheduler_.NoticePending());
  scheduler_.CheckPassOver(false);
  scheduler_.CheckPassOver(false);
  EXPECT_EQ(sink_.notices.size(), 1u);

  // A pass whose pages were all seen before it ended tells nothing.
  scheduler_.NoteTurnedChanged(seen);
  scheduler_.CheckPassOver(false);
  scheduler_.CheckPassOver(false);
  EXPECT_EQ(sink_.notices.size(), 1u);
  EXPECT_FALSE(scheduler_.NoticePending());
}

}  // namespace
}  // namespace pw
