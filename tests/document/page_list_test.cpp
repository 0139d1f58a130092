// The pages document's operations, with the real scan queue and real files.
#include "document/page_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/version_store.h"
#include "platform/busy_indicator.h"
#include "platform/clock.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/scan_queue.h"
#include "scan/version_keeper.h"
#include "support/scan_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr auto kDeadline = std::chrono::seconds(10);

// What the document and the queue told the view, in order: "hint N" or "state".
struct Event {
  std::string what;
  PageRecord* page;
  bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out) { *out << event.what << " " << event.page; }

class RecordingView final : public DocumentObserver, public PageStateSink {
 public:
  void OnUpdate(ListChange change, PageRecord* page) override {
    events.push_back({"hint " + std::to_string(static_cast<int>(change)), page});
    if (on_update) on_update(change);
  }
  void OnPageScanStateChanged(PageRecord* page) override { events.push_back({"state", page}); }
  std::vector<PageRecord*> StatePages() const {
    std::vector<PageRecord*> pages;
    for (const Event& e : events) {
      if (e.what == "state") pages.push_back(e.page);
    }
    return pages;
  }
  std::vector<Event> events;
  std::function<void(ListChange change)> on_update;
};

std::unique_ptr<PageRecord> Record(const std::string& url) {
  auto page = std::make_unique<PageRecord>();
  page->url = url;
  page->description = "page " + url;
  return page;
}

ino_t Inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_.AttachView(&view_);
    doc_.SetObserver(&view_);
  }
  void TearDown() override {
    queue_.StopAllScans();
    queue_.DetachView(&view_);
    platform::SetNowForTesting(std::nullopt);
  }

  // A pages file in the temporary folder holding pages with these URLs.
  std::string WritePagesFile(const std::string& name, const std::vector<std::string>& urls) {
    PageList writer(settings_, prompt_, queue_);
    for (const auto& url : urls) writer.AddPageRecord(Record(url));
    const std::string path = dir_.File(name);
    EXPECT_TRUE(writer.SaveAs(path));
    return path;
  }

  std::vector<std::string> Urls(const PageList& document) const {
    std::vector<std::string> urls;
    for (const auto& page : document.pages()) urls.push_back(page->url);
    return urls;
  }

  std::vector<std::string> UrlsIn(const std::string& path) {
    PageList reader(settings_, prompt_, queue_);
    EXPECT_EQ(reader.Open(path), PageList::LoadResult::kLoaded);
    return Urls(reader);
  }

  std::string LastDocument() { return settings_.GetString("Vigilon", "LastDocument", "unset"); }

  platform::QueuedUiThread ui_;
  ScanQueue queue_{&ui_};
  platform::MemorySettings settings_;
  test::ScriptedPrompt prompt_{test::ScriptedPrompt::Unscripted::kFail};
  RecordingView view_;
  test::TempDir dir_;
  PageList doc_{settings_, prompt_, queue_};
};

TEST(UrlRule, Table) {
  const struct {
    const char* url;
    bool accepted;
    const char* result;
  } cases[] = {
      {"www.example.com/news/index.html", true, "http://www.example.com/news/index.html"},
      {"http://example.com/", true, "http://example.com/"},
      {"HTTP://Example.COM/A", true, "HTTP://Example.COM/A"},
      {"https://example.com/", true, "https://example.com/"},
      {"HtTpS://example.com/", true, "HtTpS://example.com/"},
      {"ftp://example.com/file", false, "ftp://example.com/file"},
      {"file:///etc/passwd", false, "file:///etc/passwd"},
      {"example.com/?to=http://other/", false, "example.com/?to=http://other/"},
      {"http:/example.com", true, "http://http:/example.com"},
      {"", true, "http://"},
      // A scheme without "//" is another scheme too, unless it is a host and a port.
      {"javascript:alert(1)", false, "javascript:alert(1)"},
      {"mailto:someone@example.test", false, "mailto:someone@example.test"},
      {"about:blank", false, "about:blank"},
      {"a+b.c-d:x", false, "a+b.c-d:x"},
      {"example.com:8080abc/", false, "example.com:8080abc/"},
      {"example.com:8080/path", true, "http://example.com:8080/path"},
      {"localhost:8080", true, "http://localhost:8080"},
      {"Example.com:80?q=1", true, "http://Example.com:80?q=1"},
      {"10.0.0.1:8080/x", true, "http://10.0.0.1:8080/x"},
      {"[::1]:8080/", true, "http://[::1]:8080/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PageRecord page;
    page.url = c.url;
    EXPECT_EQ(PageList::NormalizeUrl(page), c.accepted);
    EXPECT_EQ(page.url, c.result);
  }
}

TEST_F(DocumentTest, AddPageAppliesTheRuleAndQueuesAScan) {
  const std::string host = "127.0.0.1:" + std::to_string(test::TestHttpServer::UnusedPort());
  PageRecord* plain = doc_.AddPage("Plain", host + "/a");
  ASSERT_NE(plain, nullptr);
  PageRecord* capital = doc_.AddPage("Capital", "HTTP://" + host + "/b");
  ASSERT_NE(capital, nullptr);
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(plain->url, "http://" + host + "/a");
  EXPECT_EQ(plain->description, "Plain");
  EXPECT_EQ(capital->url, "HTTP://" + host + "/b");
  // The row goes in before the queue marks it "Updating".
  EXPECT_THAT(view_.events, ElementsAre(Event{"hint 3", plain}, Event{"state", plain},
                                        Event{"hint 3", capital}, Event{"state", capital}));

  view_.events.clear();
  doc_.SetModifiedFlag(false);
  EXPECT_EQ(doc_.AddPage("Other scheme", "ftp://" + host + "/"), nullptr);
  EXPECT_TRUE(view_.events.empty());
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_EQ(doc_.pages().size(), 2u);
}

TEST_F(DocumentTest, AddPagesSkipsTheListsUrlsAndQueuesTheRestTogether) {
  doc_.AddPageRecord(Record("http://a.example/"));
  PageRecord* known = doc_.pages().back().get();
  view_.events.clear();
  const std::vector<PageRecord*> added = doc_.AddPages({{"A again", "HTTP://A.EXAMPLE/"},
                                                        {"B", "b.example/x"},
                                                        {"B again", "http://b.example/x"},
                                                        {"Ftp", "ftp://c.example/"},
                                                        {"C", "https://c.example/"}});
  EXPECT_THAT(Urls(doc_),
              ElementsAre("http://a.example/", "http://b.example/x", "https://c.example/"));
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]->description, "B");
  EXPECT_EQ(added[1]->description, "C");
  EXPECT_THAT(view_.events, ElementsAre(Event{"hint 3", added[0]}, Event{"hint 3", added[1]},
                                        Event{"state", added[0]}, Event{"state", added[1]}));
  EXPECT_FALSE(queue_.IsQueued(known));
  EXPECT_TRUE(doc_.IsModified());

  // Only pages the list holds: nothing changes.
  view_.events.clear();
  doc_.SetModifiedFlag(false);
  EXPECT_TRUE(doc_.AddPages({{"A", "http://a.example/"}, {"F", "mailto:x@y"}}).empty());
  EXPECT_TRUE(view_.events.empty());
  EXPECT_FALSE(doc_.IsModified());

  // A long batch: the views rebuild once instead of taking a notice per page, under the
  // wait cursor.
  std::vector<NewPage> many;
  for (int i = 0; i < 100; ++i) many.push_back({"P", "http://p" + std::to_string(i) + ".example/"});
  view_.events.clear();
  class CountingIndicator final : public platform::BusyIndicator {
   public:
    void Begin() override { ++shown; }
    void End() override { --shown; }
    int shown = 0;
  } indicator;
  platform::SetBusyIndicator(&indicator);
  view_.on_update = [&indicator](ListChange change) {
    if (change == ListChange::kRebuild) {
      EXPECT_EQ(indicator.shown, 1);
    }
  };
  EXPECT_EQ(doc_.AddPages(many).size(), 100u);
  platform::SetBusyIndicator(nullptr);
  EXPECT_EQ(indicator.shown, 0);
  EXPECT_EQ(doc_.pages().size(), 103u);
  ASSERT_FALSE(view_.events.empty());
  EXPECT_EQ(view_.events.front(), (Event{"hint 0", nullptr}));
  EXPECT_EQ(view_.StatePages().size(), 100u);
  EXPECT_EQ(view_.events.size(), 101u);
}

TEST_F(DocumentTest, AddPageRecordAppendsWithoutScanning) {
  doc_.AddPageRecord(Record("ftp://example.com/file"));
  doc_.AddPageRecord(Record("127.0.0.1/x"));
  EXPECT_THAT(Urls(doc_), ElementsAre("ftp://example.com/file", "http://127.0.0.1/x"));
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_THAT(view_.events, ElementsAre(Event{"hint 3", doc_.pages().front().get()},
                                        Event{"hint 3", doc_.pages().back().get()}));
  for (const auto& page : doc_.pages()) EXPECT_FALSE(queue_.IsQueued(page.get()));
  EXPECT_EQ(queue_.WorkerCount(), 0);
}

TEST_F(DocumentTest, ContainsUrlComparesWholeUrlsIgnoringAsciiCase) {
  doc_.AddPageRecord(Record("http://Example.com/Page"));
  doc_.AddPageRecord(Record("http://example.com/caf\xc3\xa9"));
  const struct {
    const char* url;
    bool found;
  } cases[] = {
      {"http://Example.com/Page", true},
      {"HTTP://EXAMPLE.COM/PAGE", true},
      {"http://example.com/page/", false},
      {"http://example.com/pag", false},
      {"http://example.com/page?", false},
      {"http://EXAMPLE.com/CAF\xc3\xa9", true},
      // Letters outside ASCII are compared as their bytes: "É" is not "é".
      {"http://example.com/caf\xc3\x89", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(doc_.ContainsUrl(c.url), c.found);
  }
}

TEST_F(DocumentTest, RemovePageTellsTheViewAndDestroys) {
  for (const char* url : {"ftp://a", "ftp://b", "ftp://c"}) doc_.AddPageRecord(Record(url));
  doc_.SetModifiedFlag(false);
  view_.events.clear();
  PageRecord* middle = std::next(doc_.pages().begin())->get();

  doc_.RemovePage(middle);
  EXPECT_THAT(view_.events, ElementsAre(Event{"hint 2", middle}));
  EXPECT_THAT(Urls(doc_), ElementsAre("ftp://a", "ftp://c"));
  EXPECT_FALSE(doc_.Contains(middle));
  EXPECT_TRUE(doc_.IsModified());

  // A page that is not in the list is left alone.
  view_.events.clear();
  doc_.SetModifiedFlag(false);
  PageRecord stranger;
  doc_.RemovePage(&stranger);
  EXPECT_TRUE(view_.events.empty());
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_EQ(doc_.pages().size(), 2u);
}

// Sixteen checks that hang on a server that never answers, so that later pages wait.
class BusyQueueTest : public DocumentTest {
 protected:
  // Eight sites of two connections each: sixteen pages fill every worker.
  BusyQueueTest() { EXPECT_TRUE(server_.ListenOnHosts(8)); }
  // The URL of `path` on the site of page number `index`, one site after the other.
  std::string Url(const std::string& path, int index) const {
    return server_.Url(path, "127.0.0." + std::to_string(index % 8 + 1));
  }
  void FillWorkers(int count) {
    server_.SetDefaultMode(test::TestHttpServer::Mode::kNeverAnswer);
    for (int i = 0; i < count; ++i) doc_.AddPageRecord(Record(Url("/busy" + std::to_string(i), i)));
  }
  // Every running check has sent its request, so StopAllScans can cancel each of them.
  void WaitForRequests(std::size_t count) {
    ASSERT_TRUE(server_.WaitForRequests(count, kDeadline));
  }

  test::TestHttpServer server_;
};

TEST_F(BusyQueueTest, RemovingAWaitingPageTakesItOffTheQueue) {
  FillWorkers(16);
  doc_.AddPageRecord(Record(Url("/waiting", 16)));
  PageRecord* waiting = doc_.pages().back().get();
  doc_.ScanAllNow();
  WaitForRequests(16);
  ASSERT_EQ(queue_.WaitingCount(), 1);
  ASSERT_TRUE(queue_.IsQueued(waiting));

  doc_.RemovePage(waiting);
  EXPECT_EQ(queue_.WaitingCount(), 0);
  EXPECT_EQ(doc_.pages().size(), 16u);
  queue_.StopAllScans();
  EXPECT_EQ(server_.Requests().size(), 16u);  // the removed page was never fetched
}

TEST_F(BusyQueueTest, RemovingAPageHandedToAWorkerKeepsItUntilTheWorkerIsDone) {
  // One check is held until released; its worker then takes the waiting page and, before
  // starting it, waits to store the held page's results. The page is removed then.
  FillWorkers(15);
  server_.SetMode("/held", test::TestHttpServer::Mode::kHold);
  server_.SetResponse("/held", test::TestHttpServer::Response("HTTP/1.0 200 OK", "held"));
  server_.SetMode("/next", test::TestHttpServer::Mode::kRespond);
  server_.SetResponse("/next", test::TestHttpServer::Response("HTTP/1.0 200 OK", "next"));
  // Both on the one site with a connection free; the next waits for a worker.
  doc_.AddPageRecord(Record(Url("/held", 15)));
  PageRecord* held = doc_.pages().back().get();
  doc_.AddPageRecord(Record(Url("/next", 15)));
  PageRecord* next = doc_.pages().back().get();
  doc_.ScanAllNow();
  WaitForRequests(16);
  ASSERT_TRUE(server_.WaitForHeld(1, kDeadline));
  ASSERT_EQ(queue_.WaitingCount(), 1);
  {
    // Let go once the stop below has ended the fifteen other workers.
    test::PageLockHolder holder({held}, [&] { return queue_.WorkerCount() == 1; });
    server_.ReleaseHeld();
    ASSERT_TRUE(test::WaitUntil([&] { return queue_.WaitingCount() == 0; }));
    ASSERT_TRUE(queue_.IsQueued(next));

    doc_.RemovePage(next);
    EXPECT_FALSE(doc_.Contains(next));
    view_.events.clear();
    // The worker goes on to the removed page, which must still exist (the address
    // sanitizer sees to that), and finds its check cancelled before it went out.
    queue_.StopAllScans();
  }
  EXPECT_EQ(queue_.WorkerCount(), 0);
  EXPECT_EQ(server_.Requests().size(), 16u);
}

// Many pages at once, in any order, with repeats and a page of no list: each is taken off
// the queue before it goes (the waiting ones are never fetched, a running one's report is
// never told), the view hears of them in list order, and a running one outlives its check.
TEST_F(BusyQueueTest, RemovingManyPagesForgetsEachBeforeItGoes) {
  FillWorkers(16);
  std::vector<PageRecord*> waiting;
  for (int i = 0; i < 4; ++i) {
    doc_.AddPageRecord(Record(Url("/waiting" + std::to_string(i), 16 + i)));
    waiting.push_back(doc_.pages().back().get());
  }
  doc_.ScanAllNow();
  WaitForRequests(16);
  ASSERT_EQ(queue_.WaitingCount(), 4);
  PageRecord* running = doc_.pages().front().get();
  ASSERT_TRUE(queue_.IsQueued(running));
  doc_.SetModifiedFlag(false);
  view_.events.clear();

  PageRecord stranger;
  const std::vector<PageRecord*> gone = {waiting[3], running, &stranger, waiting[1], waiting[3]};
  doc_.RemovePages(gone);
  EXPECT_THAT(view_.events, ElementsAre(Event{"hint 2", running}, Event{"hint 2", waiting[1]},
                                        Event{"hint 2", waiting[3]}));
  EXPECT_EQ(doc_.pages().size(), 17u);
  for (PageRecord* page : {running, waiting[1], waiting[3]}) EXPECT_FALSE(doc_.Contains(page));
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(queue_.WaitingCount(), 2);
  EXPECT_FALSE(queue_.IsQueued(waiting[1]));
  EXPECT_FALSE(queue_.IsQueued(waiting[3]));

  view_.events.clear();
  queue_.StopAllScans();  // the removed running page must still exist when its worker ends
  for (PageRecord* page : view_.StatePages()) EXPECT_NE(page, running);
  const std::vector<std::string> requests = server_.Requests();
  EXPECT_EQ(requests.size(), 16u);

  // Nothing of the list at all: nothing told, nothing modified.
  doc_.SetModifiedFlag(false);
  view_.events.clear();
  doc_.RemovePages(std::vector<PageRecord*>{&stranger, &stranger});
  EXPECT_TRUE(view_.events.empty());
  EXPECT_FALSE(doc_.IsModified());
}

TEST_F(BusyQueueTest, OpeningAFileStopsTheRunningScansFirst) {
  const std::string other = WritePagesFile("other.vgl", {"ftp://one", "ftp://two"});
  FillWorkers(16);
  doc_.ScanAllNow();
  WaitForRequests(16);
  view_.events.clear();

  ASSERT_EQ(doc_.Open(other), PageList::LoadResult::kLoaded);
  EXPECT_EQ(queue_.WorkerCount(), 0);
  EXPECT_THAT(Urls(doc_), ElementsAre("ftp://one", "ftp://two"));
  ASSERT_FALSE(view_.events.empty());
  EXPECT_EQ(view_.events.back(), (Event{"hint 0", nullptr}));
  EXPECT_FALSE(doc_.IsModified());
}

TEST_F(DocumentTest, MarkAllPagesAsSeen) {
  for (int i = 0; i < 5; ++i) doc_.AddPageRecord(Record("ftp://p" + std::to_string(i)));
  doc_.SetModifiedFlag(false);
  view_.events.clear();
  EXPECT_FALSE(doc_.CanMarkAllPagesAsSeen());
  doc_.MarkAllPagesAsSeen();
  EXPECT_TRUE(view_.events.empty());
  EXPECT_FALSE(doc_.IsModified());

  std::vector<Event> expected;
  int i = 0;
  for (const auto& page : doc_.pages()) {
    if (i++ % 2 == 0) {
      page->changed = 1;
      expected.push_back({"hint 1", page.get()});
    }
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_TRUE(doc_.CanMarkAllPagesAsSeen());
  doc_.MarkAllPagesAsSeen();
  EXPECT_THAT(view_.events, ElementsAreArray(expected));
  EXPECT_TRUE(doc_.IsModified());
  for (const auto& page : doc_.pages()) EXPECT_EQ(page->changed, 0);
  EXPECT_FALSE(doc_.CanMarkAllPagesAsSeen());
}

// Each change of one page reaches the view as that page's kPageChanged, sent once the page
// holds its new fields, and leaves the list to be saved; one that changes nothing sends
// nothing.
TEST_F(DocumentTest, PageChangesTellTheViewAndMarkTheList) {
  const auto fields = [](const PageRecord& p) {
    return p.description + "|" + p.url + "|" + std::to_string(p.keep_local_copy) + "|" +
           std::to_string(p.frequency) + "|" + std::to_string(p.changed) + "|" +
           std::to_string(p.last_accessed);
  };
  const struct {
    const char* name;
    std::function<void(PageList&, PageRecord&)> change;
    std::string after;  // the page's fields after the change
    bool notice;
    bool modified;
  } cases[] = {
      {"rename", [](PageList& d, PageRecord& p) { d.RenamePage(p, "Renamed"); },
       "Renamed|http://a.example/|0|2|1|1000", true, true},
      {"rename to nothing", [](PageList& d, PageRecord& p) { d.RenamePage(p, ""); },
       "|http://a.example/|0|2|1|1000", true, true},
      {"rename cancelled", [](PageList& d, PageRecord& p) { d.CancelRename(&p); },
       "A|http://a.example/|0|2|1|1000", true, true},
      {"properties",
       [](PageList& d, PageRecord& p) {
         d.SetPageProperties(p, "https://b.example/x", true, kHourly);
       },
       "A|https://b.example/x|1|" + std::to_string(kHourly) + "|1|1000", true, true},
      {"opened", [](PageList& d, PageRecord& p) { d.RecordPageOpened(p); },
       "A|http://a.example/|0|2|0|123456", true, true},
      {"marked seen", [](PageList& d, PageRecord& p) { d.MarkPagesAsSeen({&p}); },
       "A|http://a.example/|0|2|0|1000", true, true},
      {"marked seen again",
       [](PageList& d, PageRecord& p) {
         p.changed = 0;
         d.MarkPagesAsSeen({&p});
       },
       "A|http://a.example/|0|2|0|1000", false, false},
  };
  platform::SetNowForTesting(123456);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doc_.Clear();
    auto record = Record("http://a.example/");
    record->description = "A";
    record->frequency = kWeekly;
    record->changed = 1;
    record->last_accessed = 1000;
    PageRecord& page = *record;
    doc_.AddPageRecord(std::move(record));
    doc_.SetModifiedFlag(false);
    view_.events.clear();
    std::string seen;
    view_.on_update = [&](ListChange) { seen = fields(page); };
    c.change(doc_, page);
    view_.on_update = nullptr;
    EXPECT_EQ(fields(page), c.after);
    if (c.notice) {
      EXPECT_THAT(view_.events, ElementsAre(Event{"hint 1", &page}));
      EXPECT_EQ(seen, c.after);
    } else {
      EXPECT_TRUE(view_.events.empty());
    }
    EXPECT_EQ(doc_.IsModified(), c.modified);
  }
}

// A rename cancelled after the page left the list still counts as a change, and the view
// hears nothing of a page it no longer shows.
TEST_F(DocumentTest, RenameCancelledOffTheListSendsNothing) {
  PageRecord gone;
  doc_.SetModifiedFlag(false);
  view_.events.clear();
  doc_.CancelRename(&gone);
  EXPECT_TRUE(view_.events.empty());
  EXPECT_TRUE(doc_.IsModified());
}

TEST_F(DocumentTest, ScanDuePagesQueuesTheDuePagesInListOrder) {
  setenv("TZ", "UTC", 1);
  tzset();
  const platform::TimeValue now = 1718020800;  // 2024-06-10 12:00 UTC
  platform::SetNowForTesting(now);
  // ftp pages: their checks end at once without touching the network or the page.
  const struct {
    std::int32_t frequency;
    platform::TimeValue last_scanned;
    const char* header;
    bool due;
  } pages[] = {
      {kHourly, now - 3600, "H\r\n", false},
      {kHourly, now - 3601, "H\r\n", true},
      {kDaily, now - 2 * 86400, "H\r\n", true},
      {kDaily, now - 3600, "H\r\n", false},
      {kManual, 0, "", false},
      {kWeekly, 0, "H\r\n", true},
      {kWeekly, now - 60, "", true},
      {kManual, now - 400 * 86400, "", false},
  };
  std::vector<PageRecord*> due;
  for (const auto& p : pages) {
    auto record = Record("ftp://p" + std::to_string(doc_.pages().size()));
    record->frequency = p.frequency;
    record->last_scanned = p.last_scanned;
    record->header = p.header;
    doc_.AddPageRecord(std::move(record));
    if (p.due) due.push_back(doc_.pages().back().get());
  }
  doc_.SetModifiedFlag(false);
  view_.events.clear();

  doc_.ScanDuePages();
  EXPECT_EQ(view_.StatePages(), due);
  EXPECT_TRUE(doc_.IsModified());  // the queue marks the document

  // Scan All Now queues every page, Manual ones too, in list order.
  queue_.StopAllScans();
  view_.events.clear();
  EXPECT_TRUE(doc_.CanScanAllNow());
  doc_.ScanAllNow();
  std::vector<PageRecord*> all;
  for (const auto& page : doc_.pages()) all.push_back(page.get());
  EXPECT_EQ(view_.StatePages(), all);
}

TEST_F(DocumentTest, ScanAllNowWithoutPagesIsDisabled) {
  EXPECT_FALSE(doc_.CanScanAllNow());
  doc_.AddPageRecord(Record("ftp://p"));
  EXPECT_TRUE(doc_.CanScanAllNow());
}

TEST_F(DocumentTest, TheHistoryFollowsEditedUrlsAndDeletedPagesOnceSaved) {
  history::OpenResult opened = history::VersionStore::Open(dir_.File("history.sqlite"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  history::VersionStore& store = *opened.store;
  // Another list's page shares the history: only what this list deletes goes.
  const std::vector<std::string> urls = {"ftp://a", "ftp://b", "ftp://c", "ftp://d",
                                         "ftp://other-list"};
  for (const std::string& url : urls)
    ASSERT_TRUE(store.Add(url, {1000, "HTTP/1.0 200 OK", "text/plain", url}, {}));
  const auto kept = [&](const std::string& url) { return !store.Versions(url).empty(); };
  const std::string path =
      WritePagesFile("pages.vgl", {"ftp://a", "ftp://b", "ftp://c", "ftp://d"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  {
    VersionKeeper keeper(&store);
    doc_.KeepVersions(&keeper);
    std::vector<PageRecord*> pages;
    for (const auto& page : doc_.pages()) pages.push_back(page.get());

    doc_.SetPageProperties(*pages[0], "ftp://a-moved", false, kDaily);
    const std::vector<PageRecord*> leaving = {pages[1], pages[2]};
    doc_.RemovePages(leaving);
    doc_.AddPageRecord(Record("ftp://c"));  // deleted, then put back before the save
    doc_.CutPage(pages[3]);                 // on its way to another list: its history stays
    keeper.Flush();
    EXPECT_FALSE(kept("ftp://a"));
    EXPECT_TRUE(kept("ftp://a-moved"));
    EXPECT_TRUE(kept("ftp://b"));  // not until the list is saved without it

    ASSERT_TRUE(doc_.Save());
    keeper.Flush();
    EXPECT_FALSE(kept("ftp://b"));
    EXPECT_TRUE(kept("ftp://c"));
    EXPECT_TRUE(kept("ftp://d"));
    EXPECT_TRUE(kept("ftp://other-list"));
    doc_.AddPageRecord(Record("ftp://d"));  // pasted back

    // Deleted, then the list closed unsaved: its file still holds the page, whatever list
    // is saved next.
    doc_.RemovePage(doc_.FindUrl("ftp://c"));
    doc_.Clear();
    const std::string other = WritePagesFile("other.vgl", {"ftp://d"});
    ASSERT_EQ(doc_.Open(other), PageList::LoadResult::kLoaded);
    doc_.SetModifiedFlag();
    ASSERT_TRUE(doc_.Save());
    keeper.Flush();
    EXPECT_TRUE(kept("ftp://c"));
    doc_.KeepVersions(nullptr);
  }
}

// Every page at once, one of them still queued for its check: the list is empty at once,
// and each page's history goes once the list is saved without it.
TEST_F(DocumentTest, DeletingEveryPageAtOnceForgetsTheirHistoryOnceSaved) {
  history::OpenResult opened = history::VersionStore::Open(dir_.File("history.sqlite"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  history::VersionStore& store = *opened.store;
  const std::vector<std::string> urls = {"ftp://a", "ftp://b", "ftp://c"};
  for (const std::string& url : urls)
    ASSERT_TRUE(store.Add(url, {1000, "HTTP/1.0 200 OK", "text/plain", url}, {}));
  const auto kept = [&](const std::string& url) { return !store.Versions(url).empty(); };
  ASSERT_EQ(doc_.Open(WritePagesFile("pages.vgl", urls)), PageList::LoadResult::kLoaded);
  {
    VersionKeeper keeper(&store);
    doc_.KeepVersions(&keeper);
    std::vector<PageRecord*> pages;
    for (const auto& page : doc_.pages()) pages.push_back(page.get());
    queue_.HoldScansForTesting(true);
    doc_.ScanPages(std::vector<PageRecord*>{pages[1]});
    ASSERT_TRUE(queue_.IsQueued(pages[1]));

    // In another order than the list's, with a repeat.
    doc_.RemovePages(std::vector<PageRecord*>{pages[2], pages[0], pages[1], pages[2]});
    EXPECT_TRUE(doc_.pages().empty());
    EXPECT_TRUE(doc_.IsModified());
    EXPECT_FALSE(queue_.IsQueued(pages[1]));
    keeper.Flush();
    for (const std::string& url : urls) EXPECT_TRUE(kept(url)) << url;

    ASSERT_TRUE(doc_.Save());
    keeper.Flush();
    for (const std::string& url : urls) EXPECT_FALSE(kept(url)) << url;
    EXPECT_TRUE(UrlsIn(doc_.path()).empty());
    doc_.KeepVersions(nullptr);
  }
}

TEST_F(DocumentTest, SaveWithoutChangesWritesNothing) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  settings_.SetString("Vigilon", "LastDocument", "elsewhere");
  const ino_t before = Inode(path);

  EXPECT_TRUE(doc_.Save());
  EXPECT_EQ(doc_.SaveModified(), PageList::SaveResult::kSaved);
  EXPECT_EQ(Inode(path), before);  // a save replaces the file, so a new inode would show it
  EXPECT_EQ(LastDocument(), "elsewhere");
  EXPECT_TRUE(prompt_.shown.empty());
}

TEST_F(DocumentTest, LastDocumentIsWrittenAtOpenSaveAndClose) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  // Made absolute and clean, without resolving links.
  fs::create_directory(dir_.File("sub"));
  ASSERT_EQ(doc_.Open(dir_.path() + "/sub/..//pages.vgl"), PageList::LoadResult::kLoaded);
  EXPECT_EQ(LastDocument(), path);
  EXPECT_EQ(doc_.path(), path);

  // Not at Save As, nor when a new list starts.
  settings_.SetString("Vigilon", "LastDocument", "elsewhere");
  ASSERT_TRUE(doc_.SaveAs(dir_.File("copy.vgl")));
  EXPECT_EQ(doc_.path(), dir_.File("copy.vgl"));
  doc_.StartNew(dir_.File("new.vgl"));
  EXPECT_EQ(LastDocument(), "elsewhere");
  EXPECT_FALSE(fs::exists(dir_.File("new.vgl")));

  // Before each write of a changed list, even one that fails.
  const std::string unreachable = dir_.File("gone/pages.vgl");
  doc_.StartNew(unreachable);
  doc_.AddPageRecord(Record("ftp://b"));
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "No such file or directory");
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(LastDocument(), unreachable);

  // At close.
  settings_.SetString("Vigilon", "LastDocument", "elsewhere");
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  settings_.SetString("Vigilon", "LastDocument", "elsewhere");
  doc_.Close();
  EXPECT_EQ(LastDocument(), path);
  EXPECT_TRUE(doc_.pages().empty());
}

TEST_F(DocumentTest, RelativePathsResolveInTheCurrentDirectory) {
  const std::string path = WritePagesFile("Pages.VGL", {"ftp://a"});
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  const auto result = doc_.Open("Pages.VGL");
  fs::current_path(old_cwd);
  ASSERT_EQ(result, PageList::LoadResult::kLoaded);
  EXPECT_EQ(LastDocument(), path);
  EXPECT_EQ(doc_.path(), path);
}

// Before a close the list tells a file marked read-only from a write that failed, and asks
// nothing itself; whatever stood in the way, the list stays as it is, still modified.
TEST_F(DocumentTest, SaveModifiedSaysWhatStoodInTheWay) {
  using SaveResult = PageList::SaveResult;
  // Run as root the write itself would succeed, so the mark is read from the mode bits.
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Record("ftp://b"));
  const std::vector<std::uint8_t> before = test::ReadFileBytes(path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // The Save command fails without asking.
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Permission denied");
  EXPECT_EQ(doc_.SaveModified(), SaveResult::kReadOnly);
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(doc_.pages().size(), 2u);
  EXPECT_EQ(test::ReadFileBytes(path), before);
  // Made writable, it is written.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(doc_.SaveModified(), SaveResult::kSaved);
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b"));

  // A file deleted meanwhile is written again.
  doc_.AddPageRecord(Record("ftp://c"));
  fs::remove(path);
  EXPECT_EQ(doc_.SaveModified(), SaveResult::kSaved);
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b", "ftp://c"));

  // A write that fails says why.
  const std::string folder = dir_.File("later");
  doc_.StartNew(folder + "/pages.vgl");
  doc_.AddPageRecord(Record("ftp://d"));
  EXPECT_EQ(doc_.SaveModified(), SaveResult::kFailed);
  EXPECT_EQ(doc_.last_error(), "No such file or directory");
  EXPECT_TRUE(doc_.IsModified());
  fs::create_directory(folder);
  EXPECT_EQ(doc_.SaveModified(), SaveResult::kSaved);
  EXPECT_THAT(UrlsIn(folder + "/pages.vgl"), ElementsAre("ftp://d"));
  EXPECT_TRUE(prompt_.shown.empty());
}

// On a file system mounted read-only the file bears no mark: the write is tried, and the
// reason given is the file system's.
TEST_F(DocumentTest, ReadOnlyFileSystemFailsTheWriteWithItsReason) {
  const std::string source = WritePagesFile("source.vgl", {"ftp://a"});
  test::ReadOnlyMount mount(dir_, "stick", {{"pages.vgl", test::ReadFileBytes(source)}});
  if (!mount.ready()) GTEST_SKIP() << mount.why_not();
  const std::string path = mount.File("pages.vgl");
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Record("ftp://b"));

  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Read-only file system");
  EXPECT_EQ(doc_.SaveModified(), PageList::SaveResult::kFailed);
  EXPECT_EQ(doc_.last_error(), "Read-only file system");
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a"));

  ASSERT_TRUE(mount.MakeWritable());
  EXPECT_EQ(doc_.SaveModified(), PageList::SaveResult::kSaved);
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b"));
  doc_.Close();
}

// What failed to load may be a damaged list that can still be mended, or a file that was
// never a list at all: the empty list stands in for it, and its bytes outlive every save.
TEST_F(DocumentTest, FileThatFailsToOpenIsKeptAsideByTheFirstSave) {
  const std::string good = WritePagesFile("good.vgl", {"ftp://a"});
  const std::vector<std::uint8_t> good_bytes = test::ReadFileBytes(good);
  std::vector<std::uint8_t> trailing = good_bytes;
  trailing.push_back(0);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"more pages counted than present", test::FromHex("03 00 'damaged'")},
      {"a list with a byte after it", trailing},
      {"a video that begins 00 00", test::FromHex("00 00 00 18 'ftypmp42' 00 00 00 00")},
  };
  const std::string damaged = dir_.File("damaged.vgl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A list of pages is open before, so leftovers of either file would show.
    ASSERT_EQ(doc_.Open(good), PageList::LoadResult::kLoaded);
    test::WriteFileBytes(damaged, c.bytes);

    EXPECT_EQ(doc_.Open(damaged), PageList::LoadResult::kNotAPagesFile);
    EXPECT_EQ(doc_.last_error(), "not a pages file");
    EXPECT_TRUE(doc_.pages().empty());
    EXPECT_FALSE(doc_.IsModified());
    EXPECT_EQ(doc_.path(), damaged);
    EXPECT_EQ(LastDocument(), good);
    // Nothing is written until the list changes, and then the damaged bytes are kept.
    EXPECT_EQ(doc_.SaveModified(), PageList::SaveResult::kSaved);
    EXPECT_TRUE(doc_.Save());
    EXPECT_EQ(test::ReadFileBytes(damaged), c.bytes);
    doc_.AddPageRecord(Record("ftp://b"));
    ASSERT_TRUE(doc_.Save()) << doc_.last_error();
    EXPECT_EQ(test::ReadFileBytes(damaged + ".bak"), c.bytes);
    EXPECT_THAT(UrlsIn(damaged), ElementsAre("ftp://b"));
    EXPECT_EQ(test::ReadFileBytes(good), good_bytes);
    doc_.Close();
    EXPECT_EQ(LastDocument(), damaged);
    fs::remove(damaged + ".bak");
  }

  // An empty list is a list: it replaces the pages open before.
  const std::string empty = WritePagesFile("empty.vgl", {});
  doc_.AddPageRecord(Record("ftp://c"));
  ASSERT_EQ(doc_.Open(empty), PageList::LoadResult::kLoaded);
  EXPECT_TRUE(doc_.pages().empty());
}

TEST_F(DocumentTest, MissingFileCannotBeOpenedAndIsCreatedByTheFirstSave) {
  doc_.AddPageRecord(Record("ftp://a"));
  const std::string absent = dir_.File("absent.vgl");
  EXPECT_EQ(doc_.Open(absent), PageList::LoadResult::kCannotOpen);
  EXPECT_TRUE(doc_.pages().empty());
  EXPECT_EQ(doc_.last_error(), "No such file or directory");
  EXPECT_EQ(doc_.path(), absent);
  EXPECT_EQ(LastDocument(), "unset");
  doc_.AddPageRecord(Record("ftp://b"));
  ASSERT_TRUE(doc_.Save());
  EXPECT_THAT(UrlsIn(absent), ElementsAre("ftp://b"));
  EXPECT_FALSE(fs::exists(absent + ".bak"));
}

TEST_F(DocumentTest, WhatFailedToOpenIsKeptAsideByEachSave) {
  const std::string path = dir_.File("pages.vgl");
  for (const char* backup : {"pages.vgl.bak", "pages.vgl.bak.2", "pages.vgl.bak.3"}) {
    SCOPED_TRACE(backup);
    const std::vector<std::uint8_t> damaged = test::FromHex("03 00 'damaged'");
    test::WriteFileBytes(path, damaged);
    ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
    doc_.AddPageRecord(Record("ftp://b"));
    ASSERT_TRUE(doc_.Save());
    EXPECT_EQ(test::ReadFileBytes(dir_.File(backup)), damaged);  // an older backup stays
    doc_.AddPageRecord(Record("ftp://c"));
    ASSERT_TRUE(doc_.Save());  // once aside, the list's own file is replaced as usual
  }
  // So does a new list started there after the failed open, as a start-up does.
  test::WriteFileBytes(path, test::FromHex("04 00"));
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
  ASSERT_TRUE(doc_.StartNew(path));
  doc_.AddPageRecord(Record("ftp://b"));
  ASSERT_TRUE(doc_.Save());
  EXPECT_EQ(test::Hex(test::ReadFileBytes(dir_.File("pages.vgl.bak.4"))), "04 00");

  // A read-only file is refused, not moved out of the way.
  const std::vector<std::uint8_t> damaged = test::FromHex("03 00");
  test::WriteFileBytes(path, damaged);
  fs::permissions(path, fs::perms::owner_read);
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
  doc_.AddPageRecord(Record("ftp://b"));
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Permission denied");
  EXPECT_EQ(test::ReadFileBytes(path), damaged);
  EXPECT_FALSE(fs::exists(dir_.File("pages.vgl.bak.5")));
}

TEST_F(DocumentTest, OnlyRegularFilesAreReadOrReplaced) {
  const auto [fifo, zero, huge] = test::MakeFilesNotToRead(dir_, kMaxPagesFileSize + 1);
  for (const std::string& path : {fifo, zero, huge}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
    EXPECT_EQ(doc_.last_error(), "not a pages file");
    EXPECT_EQ(doc_.path(), path);
  }
  // The FIFO is never replaced by a save (nor is a device; /dev/zero is left out here, as
  // a fault would replace it for the whole machine when the tests run as root).
  ASSERT_EQ(doc_.Open(fifo), PageList::LoadResult::kNotAPagesFile);
  doc_.AddPageRecord(Record("ftp://b"));
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Not a regular file");
  EXPECT_TRUE(fs::is_fifo(fifo));
  // A folder is not a file that could not be read.
  EXPECT_EQ(doc_.Open(dir_.path()), PageList::LoadResult::kCannotOpen);
  EXPECT_EQ(doc_.last_error(), "Is a directory");
}

TEST_F(DocumentTest, SaveAsFailureKeepsThePath) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  EXPECT_FALSE(doc_.SaveAs(dir_.File("gone/other.vgl")));
  EXPECT_EQ(doc_.path(), path);
  EXPECT_EQ(doc_.last_error(), "No such file or directory");
}

TEST_F(DocumentTest, SaveFailingHalfWayLeavesTheOldFileWholeAndTheListForTheNextSave) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a", "ftp://b"});
  const std::vector<std::uint8_t> before = test::ReadFileBytes(path);
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  for (int i = 0; i < 200; ++i) doc_.AddPageRecord(Record("ftp://" + std::string(100, 'x')));

  // The child may write only 4096 bytes to any file, so the save stops part way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit unlimited = limit;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool saved = doc_.Save();
    const bool as_expected = !saved && doc_.IsModified() && doc_.last_error() == "File too large";
    // Stop here, with the old file left as the failed save found it, and let the parent
    // look at it.
    const int report = as_expected ? 0 : 1;
    std::fclose(std::fopen((path + ".checked").c_str(), "w"));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(path + ".checked") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    // Room again: the list still in memory is written at the next save point.
    setrlimit(RLIMIT_FSIZE, &unlimited);
    _exit(doc_.Save() && !doc_.IsModified() ? report : 2);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path + ".checked") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(test::ReadFileBytes(path), before);
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("pages.vgl", "pages.vgl.checked"));  // the temporary is gone
  fs::remove(path + ".checked");

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(UrlsIn(path).size(), 202u);
}

// A check's results are part of the list: a check that ends after a save point leaves the
// list modified, so that the next save point (or the exit) writes what it found.
TEST_F(DocumentTest, ACheckThatEndsAfterASaveKeepsTheListModified) {
  test::TestHttpServer server;
  server.SetResponse("/a", test::TestHttpServer::Response("HTTP/1.0 200 OK", "text"));
  server.SetMode("/a", test::TestHttpServer::Mode::kHold);
  const std::string path = WritePagesFile("pages.vgl", {});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Record(server.Url("/a")));
  doc_.ScanAllNow();
  ASSERT_TRUE(server.WaitForHeld(1, kDeadline));
  ASSERT_TRUE(doc_.Save());
  ASSERT_FALSE(doc_.IsModified());

  server.ReleaseHeld();
  const auto give_up = std::chrono::steady_clock::now() + kDeadline;
  while ((queue_.WorkerCount() > 0 || queue_.ScanReportsOnTheirWay()) &&
         std::chrono::steady_clock::now() < give_up) {
    if (ui_.WaitForPending(std::chrono::milliseconds(50))) ui_.PumpPending();
  }
  ui_.PumpPending();
  EXPECT_TRUE(doc_.IsModified());
  ASSERT_TRUE(doc_.Save());
  PageList reader(settings_, prompt_, queue_);
  ASSERT_EQ(reader.Open(path), PageList::LoadResult::kLoaded);
  ASSERT_EQ(reader.pages().size(), 1u);
  EXPECT_THAT(reader.pages().front()->header, HasSubstr("200 OK"));
}

// The window's save points: the list written on a thread of the document's own, told on the
// UI thread (here the test's, pumped by the test).
class BackgroundSaveTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    doc_.WriteInBackground(&ui_, [this](bool saved) {
      written_.push_back(saved);
      errors_.push_back(doc_.last_error());
    });
  }
  // Runs the UI thread's calls until `count` writes have been told (false at the deadline).
  bool AwaitWritten(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + kDeadline;
    while (written_.size() < count && std::chrono::steady_clock::now() < give_up) {
      if (ui_.WaitForPending(std::chrono::milliseconds(50))) ui_.PumpPending();
    }
    return written_.size() >= count;
  }

  std::vector<bool> written_;
  std::vector<std::string> errors_;
};

// The list goes on changing while it is written: what came after its pages were taken keeps
// it modified, and save points meanwhile write once more after the write, the newest list.
TEST_F(BackgroundSaveTest, ChangesWhileWritingKeepTheListModifiedAndAreWrittenNext) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a", "ftp://b"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Record("ftp://c"));
  ASSERT_TRUE(doc_.SaveInBackground());
  EXPECT_TRUE(doc_.IsSaving());
  EXPECT_TRUE(doc_.IsModified());  // until the write is in
  doc_.AddPageRecord(Record("ftp://d"));
  ASSERT_TRUE(AwaitWritten(1));
  EXPECT_THAT(written_, ElementsAre(true));
  EXPECT_FALSE(doc_.IsSaving());
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b", "ftp://c"));

  ASSERT_TRUE(doc_.SaveInBackground());
  ASSERT_TRUE(AwaitWritten(2));
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b", "ftp://c", "ftp://d"));

  for (const char* url : {"ftp://e", "ftp://f", "ftp://g"}) {
    doc_.AddPageRecord(Record(url));
    ASSERT_TRUE(doc_.SaveInBackground());
  }
  ASSERT_TRUE(AwaitWritten(4));
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_FALSE(doc_.IsSaving());  // the two save points during one write wrote once more
  ui_.PumpPending();
  EXPECT_EQ(written_.size(), 4u);
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b", "ftp://c", "ftp://d", "ftp://e",
                                        "ftp://f", "ftp://g"));
  EXPECT_EQ(LastDocument(), path);
  EXPECT_TRUE(prompt_.shown.empty());
}

// A page deleted while its list is written stays whole for the write, which holds it; its
// history goes after a write without it. Those deleted before the write lose theirs once
// that write is in, unless the list has their URL again by then; a write that fails forgets
// nothing, and the next one that works does.
TEST_F(BackgroundSaveTest, DeletedPagesLoseTheirHistoryAfterAWriteWithoutThem) {
  history::OpenResult opened = history::VersionStore::Open(dir_.File("history.sqlite"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  history::VersionStore& store = *opened.store;
  const std::vector<std::string> urls = {"ftp://a", "ftp://b", "ftp://c", "ftp://d"};
  for (const std::string& url : urls)
    ASSERT_TRUE(store.Add(url, {1000, "HTTP/1.0 200 OK", "text/plain", url}, {}));
  const auto kept = [&](const std::string& url) { return !store.Versions(url).empty(); };
  const std::string path = WritePagesFile("pages.vgl", urls);
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  {
    VersionKeeper keeper(&store);
    doc_.KeepVersions(&keeper);
    doc_.RemovePage(doc_.FindUrl("ftp://a"));
    ASSERT_TRUE(doc_.SaveInBackground());
    doc_.RemovePage(doc_.FindUrl("ftp://b"));  // the write may be storing it right now
    ASSERT_TRUE(AwaitWritten(1));
    keeper.Flush();
    EXPECT_FALSE(kept("ftp://a"));
    EXPECT_TRUE(kept("ftp://b"));
    EXPECT_TRUE(doc_.IsModified());
    EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://b", "ftp://c", "ftp://d"));

    ASSERT_TRUE(doc_.SaveInBackground());
    ASSERT_TRUE(AwaitWritten(2));
    keeper.Flush();
    EXPECT_FALSE(kept("ftp://b"));
    EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://c", "ftp://d"));

    doc_.RemovePage(doc_.FindUrl("ftp://c"));
    ASSERT_TRUE(doc_.SaveInBackground());
    doc_.AddPageRecord(Record("ftp://c"));  // pasted back while the list without it is written
    ASSERT_TRUE(AwaitWritten(3));
    keeper.Flush();
    EXPECT_TRUE(kept("ftp://c"));
    EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://d"));

    doc_.RemovePage(doc_.FindUrl("ftp://d"));
    fs::permissions(path, fs::perms::owner_read);
    ASSERT_TRUE(doc_.SaveInBackground());
    ASSERT_TRUE(AwaitWritten(4));
    ASSERT_FALSE(written_.back());
    keeper.Flush();
    EXPECT_TRUE(kept("ftp://d"));
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(doc_.SaveInBackground());
    ASSERT_TRUE(AwaitWritten(5));
    keeper.Flush();
    EXPECT_FALSE(kept("ftp://d"));
    EXPECT_TRUE(kept("ftp://c"));
    EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://c"));
    doc_.KeepVersions(nullptr);
  }
}

// A write that fails is told once, with its reason, and loses nothing: the list stays
// modified, and the file as it was. What failed at once is said at once, and not told.
TEST_F(BackgroundSaveTest, AFailedWriteIsToldWithItsReasonAndKeepsTheList) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  doc_.AddPageRecord(Record("ftp://b"));
  const std::vector<std::uint8_t> before = test::ReadFileBytes(path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(doc_.SaveInBackground());
  // A save point meanwhile does not repeat a write that failed; the next one tries again.
  ASSERT_TRUE(doc_.SaveInBackground());
  ASSERT_TRUE(AwaitWritten(1));
  EXPECT_THAT(written_, ElementsAre(false));
  EXPECT_THAT(errors_, ElementsAre("Permission denied"));
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_FALSE(doc_.IsSaving());
  EXPECT_EQ(test::ReadFileBytes(path), before);

  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(doc_.SaveInBackground());
  ASSERT_TRUE(AwaitWritten(2));
  EXPECT_THAT(written_, ElementsAre(false, true));
  EXPECT_FALSE(doc_.IsModified());
  EXPECT_THAT(UrlsIn(path), ElementsAre("ftp://a", "ftp://b"));

  // In a folder that is gone, the file's temporary cannot be made.
  const std::string folder = dir_.File("later");
  ASSERT_TRUE(doc_.StartNew(folder + "/pages.vgl"));
  doc_.AddPageRecord(Record("ftp://c"));
  ASSERT_TRUE(doc_.SaveInBackground());
  ASSERT_TRUE(AwaitWritten(3));
  EXPECT_EQ(errors_.back(), "No such file or directory");
  EXPECT_TRUE(doc_.IsModified());

  // Without a file name nothing starts.
  PageList untitled(settings_, prompt_, queue_);
  untitled.WriteInBackground(&ui_, [](bool) { ADD_FAILURE() << "told of a write"; });
  untitled.AddPageRecord(Record("ftp://d"));
  EXPECT_FALSE(untitled.SaveInBackground());
  EXPECT_EQ(untitled.last_error(), "no file name");
  EXPECT_FALSE(untitled.IsSaving());
  EXPECT_TRUE(prompt_.shown.empty());
}

// The commands that write, read or replace the file wait for a running write and then do
// their own work, in order; the write they waited for is not told afterwards.
TEST_F(BackgroundSaveTest, FileCommandsWaitForTheRunningWrite) {
  const std::string path = WritePagesFile("pages.vgl", {"ftp://a"});
  const std::string other = WritePagesFile("other.vgl", {"ftp://other"});
  const struct {
    const char* name;
    std::function<void()> command;
    std::vector<std::string> in_file;  // afterwards
    bool modified;
  } cases[] = {
      {"Save", [&] { EXPECT_TRUE(doc_.Save()); }, {"ftp://a", "ftp://b", "ftp://c"}, false},
      {"the close's save",
       [&] { EXPECT_EQ(doc_.SaveModified(), PageList::SaveResult::kSaved); },
       {"ftp://a", "ftp://b", "ftp://c"},
       false},
      {"Save As",
       [&] { EXPECT_TRUE(doc_.SaveAs(dir_.File("copy.vgl"))); },
       {"ftp://a", "ftp://b"},
       false},
      {"Open",
       [&] { EXPECT_EQ(doc_.Open(other), PageList::LoadResult::kLoaded); },
       {"ftp://a", "ftp://b"},
       false},
      {"New",
       [&] { EXPECT_TRUE(doc_.StartNew(dir_.File("new.vgl"))); },
       {"ftp://a", "ftp://b"},
       false},
      {"Close", [&] { doc_.Close(); }, {"ftp://a", "ftp://b"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
    // The file goes back to its one page before each case.
    doc_.SetModifiedFlag();
    doc_.RemovePage(doc_.FindUrl("ftp://b"));
    doc_.RemovePage(doc_.FindUrl("ftp://c"));
    ASSERT_TRUE(doc_.Save());
    doc_.AddPageRecord(Record("ftp://b"));
    ASSERT_TRUE(doc_.SaveInBackground());
    doc_.AddPageRecord(Record("ftp://c"));
    c.command();
    EXPECT_FALSE(doc_.IsSaving());
    EXPECT_EQ(doc_.IsModified(), c.modified);
    EXPECT_EQ(UrlsIn(path), c.in_file);
    ui_.PumpPending();
    EXPECT_TRUE(written_.empty());
  }
  EXPECT_THAT(UrlsIn(dir_.File("copy.vgl")), ElementsAre("ftp://a", "ftp://b", "ftp://c"));
  EXPECT_TRUE(prompt_.shown.empty());
}

// Scans store their results in the pages while the list is written: each page is stored
// whole, under its lock (the thread sanitizer watches), and the file holds every page.
TEST_F(BackgroundSaveTest, SavePointsDuringScans) {
  test::TestHttpServer server;
  ASSERT_TRUE(server.ListenOnHosts(8));  // every worker busy
  const std::string path = WritePagesFile("pages.vgl", {});
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  constexpr int kPages = 300;
  for (int i = 0; i < kPages; ++i) {
    const std::string page = "/p" + std::to_string(i);
    server.SetResponse(page, test::TestHttpServer::Response("HTTP/1.0 200 OK", "page " + page));
    doc_.AddPageRecord(Record(server.Url(page, "127.0.0." + std::to_string(i % 8 + 1))));
  }
  doc_.ScanAllNow();
  std::size_t writes = 0;
  while (queue_.WorkerCount() > 0 || queue_.WaitingCount() > 0 || writes == 0) {
    doc_.SetModifiedFlag();
    ASSERT_TRUE(doc_.SaveInBackground());
    ASSERT_TRUE(AwaitWritten(++writes));
    ASSERT_TRUE(written_.back()) << errors_.back();
  }
  doc_.SetModifiedFlag();
  ASSERT_TRUE(doc_.SaveInBackground());
  ASSERT_TRUE(AwaitWritten(++writes));
  PageList reader(settings_, prompt_, queue_);
  ASSERT_EQ(reader.Open(path), PageList::LoadResult::kLoaded);
  ASSERT_EQ(reader.pages().size(), static_cast<std::size_t>(kPages));
  for (const auto& page : reader.pages()) EXPECT_THAT(page->header, HasSubstr("200 OK"));
}

}  // namespace
}  // namespace pw
