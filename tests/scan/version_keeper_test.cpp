/*
 * Tests a keeper that takes fetched texts, renames and removals from its callers and writes them
 * to a version store in the order given. Keep, Rename and Forget hand work over, and Flush waits
 * until it is done, so the tests flush before they read the store. One test runs the keeper behind
 * a real scan queue and server, others listen for its reports of finished writes. The last two
 * cover a store that arrives late and one that never exists. The fixture owns the store, and the
 * keepers hold a plain pointer to it.
 */
#include "scan/version_keeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "history/version_store.h"
#include "model/page_record.h"
#include "platform/ui_thread.h"
#include "scan/page_check.h"
#include "scan/scan_queue.h"
#include "support/scan_helpers.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace pw {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

class VersionKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    history::OpenResult opened = history::VersionStore::Open(dir_.File("history.sqlite"));
    // Stops before a null store is moved into the fixture, and prints why the open failed.
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    store_ = std::move(opened.store);
  }
  // Fixes the status line and the type, so that two texts from here differ in their body alone.
  static FetchedText Html(const std::string& body) {
    return {"HTTP/1.0 200 OK", "text/html; charset=utf-8", body, false};
  }

  // Declared before the store, so it is destroyed after it: the database is closed before its
  // directory goes.
  test::TempDir dir_;
  std::unique_ptr<history::VersionStore> store_;
};

TEST_F(VersionKeeperTest, KeepsEachNewTextWithWhatChanged) {
  VersionKeeper keeper(store_.get());
  const std::string url = "http://example.org/p";
  ASSERT_TRUE(keeper.Keep(url, 1000, Html("<p>one two three</p>")));
  ASSERT_TRUE(keeper.Keep(url, 2000, Html("<p>one two four five</p><script>x()</script>")));
  // The same bytes again (a Last-modified line that moved on): no new version.
  ASSERT_TRUE(keeper.Keep(url, 3000, Html("<p>one two four five</p><script>x()</script>")));
  keeper.Flush();
  const auto versions = store_->Versions(url);
  // Three texts were handed over but two are kept, listed oldest first.
  ASSERT_THAT(versions, SizeIs(2));
  EXPECT_EQ(versions[0].fetched_at, 1000);
  EXPECT_EQ(versions[0].summary.words_added, 0);  // the first: nothing to compare with
  EXPECT_EQ(versions[0].summary.words_removed, 0);
  EXPECT_EQ(versions[1].fetched_at, 2000);
  // From "one two three" to "one two four five", the words four and five are added and three is
  // removed. The script that came with them adds no words.
  EXPECT_EQ(versions[1].summary.words_added, 2);
  EXPECT_EQ(versions[1].summary.words_removed, 1);
  EXPECT_EQ(versions[1].summary.first_added_words, "four five");
  const auto latest = store_->Latest(url);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(latest->content_type, "text/html; charset=utf-8");
  // The body is stored as it was fetched, with the markup and script that the word counts leave
  // out.
  EXPECT_EQ(latest->body, "<p>one two four five</p><script>x()</script>");

  // Binary content is kept without word counts.
  ASSERT_TRUE(keeper.Keep("http://example.org/i", 1000,
                          {"HTTP/1.0 200 OK", "image/png", std::string("\x89PNG\0\1", 6), false}));
  keeper.Flush();
  const auto image = store_->Versions("http://example.org/i");
  ASSERT_THAT(image, SizeIs(1));
  EXPECT_EQ(image[0].summary.words_added, 0);
  // All six bytes are stored. The text has a NUL at index 4, so it is built with an explicit
  // length; read as a C string it would end after four bytes.
  EXPECT_EQ(image[0].size, 6);
}

// Stands in for the document the queue reports to; the tests have no use for its modified flag.
class NoDocument : public ScanDocument {
 public:
  void SetModifiedFlag(bool) override {}
};

// One page is recognised as changed by its Last-modified line, the other, which sends none, by its
// content. Both ways must lead to a kept version.
TEST_F(VersionKeeperTest, TheQueueKeepsWhatItsChecksFindNewOrChanged) {
  test::TestHttpServer server;
  const auto stamped = [](const char* stamp, const char* text) {
    return std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + stamp +
           "\r\nContent-Type: text/html\r\n\r\n<p>" + text + "</p>";
  };
  server.SetResponse("/stamped", stamped("Mon, 01 Jan 2024 00:00:00 GMT", "first text"));
  server.SetResponse("/summed", "HTTP/1.0 200 OK\r\n\r\n<p>summed text</p>");
  // Held by pointer, so a record stays at its address while the vector grows.
  std::vector<std::unique_ptr<PageRecord>> pages;
  for (const char* path : {"/stamped", "/summed"}) {
    pages.push_back(std::make_unique<PageRecord>());
    pages.back()->url = server.Url(path);
  }
  platform::QueuedUiThread ui;
  NoDocument document;
  // Declared before the queue, so that when an assertion leaves the test early the queue is
  // destroyed before the keeper it points to.
  VersionKeeper keeper(store_.get());
  ScanQueue queue(&ui);
  queue.KeepVersions(&keeper);
  // Flushes first, because the end of a scan does not mean that its versions have been written.
  const auto counts = [&] {
    keeper.Flush();
    return std::vector<std::size_t>{store_->Versions(pages[0]->url).size(),
                                    store_->Versions(pages[1]->url).size()};
  };

  test::ScanUntilIdle(ui, queue, document, pages);  // both new
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1}));
  const auto first = store_->Latest(pages[0]->url);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "<p>first text</p>");
  // The version bears the time of the scan that found it, so the page's record and its history
  // agree.
  EXPECT_EQ(first->fetched_at, pages[0]->last_scanned);

  test::ScanUntilIdle(ui, queue, document, pages);  // nothing changed
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1}));

  server.SetResponse("/stamped", stamped("Tue, 02 Jan 2024 00:00:00 GMT", "second text"));
  server.SetResponse("/summed", "HTTP/1.0 200 OK\r\n\r\n<p>summed text, longer</p>");
  test::ScanUntilIdle(ui, queue, document, pages);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(store_->Versions(pages[0]->url)[1].summary.first_added_words, "second");
  // The old text is "summed text", the new one "summed text, longer". A word includes its comma,
  // so "text," and "longer" both count as added.
  EXPECT_EQ(store_->Versions(pages[1]->url)[1].summary.words_added, 2);

  // Without a keeper the queue keeps nothing.
  queue.KeepVersions(nullptr);
  // The text does change here, so a count that stays at 2 shows that the queue hands nothing over,
  // not that nothing was found.
  server.SetResponse("/summed", "HTTP/1.0 200 OK\r\n\r\n<p>again other</p>");
  test::ScanUntilIdle(ui, queue, document, pages);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 2}));
}

TEST_F(VersionKeeperTest, RenamesAndForgettingFollowInTheirOrder) {
  // Written straight to the store, so the keeper under test starts with nothing waiting.
  for (const char* url : {"http://a.example/", "http://b.example/", "http://c.example/"})
    ASSERT_TRUE(store_->Add(url, {1000, "HTTP/1.0 200 OK", "text/plain", url}, {}));
  {
    VersionKeeper keeper(store_.get());
    keeper.Rename("http://a.example/", "http://moved.example/");
    // Order matters: if this ran before the first rename, it would find nothing under the moved
    // URL, and the version would turn up there afterwards.
    keeper.Forget({"http://moved.example/", "http://b.example/"});
    keeper.Rename("http://c.example/", "http://c2.example/");
    keeper.Flush();
    EXPECT_THAT(store_->Versions("http://moved.example/"), IsEmpty());
    EXPECT_THAT(store_->Versions("http://b.example/"), IsEmpty());
    EXPECT_THAT(store_->Versions("http://c.example/"), IsEmpty());
    EXPECT_THAT(store_->Versions("http://c2.example/"), SizeIs(1));
    // Deliberately not followed by Flush, so the rename may still be waiting when the block ends.
    keeper.Rename("http://c2.example/", "http://c3.example/");
  }  // the destructor finishes what was handed over
  EXPECT_THAT(store_->Versions("http://c3.example/"), SizeIs(1));
}

// A window showing a page's history hears of each write once the store holds it: the
// versions kept, a URL edit and the URLs forgotten, in their order; nothing once it stops
// listening.
TEST_F(VersionKeeperTest, TellsOfEachWriteOnceTheStoreHoldsIt) {
  std::mutex mutex;
  std::vector<std::string> heard;  // guarded by mutex
  // Declared after the mutex and the list, so it is destroyed first: its destructor may still
  // finish writes, and the callback uses both.
  VersionKeeper keeper(store_.get());
  keeper.OnWritten([&](const VersionKeeper::Written& written) {
    std::string line = written.renamed_to.empty() ? "" : "to " + written.renamed_to + ":";
    for (const std::string& url : written.urls) {
      // The store is asked from inside the callback, so the count shows what it already holds when
      // the report arrives.
      line += " " + url + "=" + std::to_string(store_->Versions(url).size());
    }
    std::lock_guard lock(mutex);
    heard.push_back(line);
  });
  const auto take = [&] {
    // Flush comes before the lock. It waits for writes whose callback takes the same mutex, so
    // flushing with the mutex held could wait for ever.
    keeper.Flush();
    std::lock_guard lock(mutex);
    return std::exchange(heard, {});
  };
  ASSERT_TRUE(keeper.Keep("http://a.example/", 1000, Html("<p>one</p>")));
  EXPECT_THAT(take(), ::testing::ElementsAre(" http://a.example/=1"));
  // The same text again is no write.
  ASSERT_TRUE(keeper.Keep("http://a.example/", 2000, Html("<p>one</p>")));
  EXPECT_THAT(take(), IsEmpty());
  keeper.Rename("http://a.example/", "http://b.example/");
  keeper.Forget({"http://b.example/", "http://c.example/"});
  // A rename reports the old URL in urls, where no versions are left, and the new one in
  // renamed_to. Forget reports every URL it was given, even one that had no versions.
  EXPECT_THAT(take(), ::testing::ElementsAre("to http://b.example/: http://a.example/=0",
                                             " http://b.example/=0 http://c.example/=0"));
  keeper.OnWritten({});
  ASSERT_TRUE(keeper.Keep("http://a.example/", 3000, Html("<p>two</p>")));
  EXPECT_THAT(take(), IsEmpty());
}

// A window's scans never flush: what they hand over is written on its own, whether it is
// one version, many at once from several workers, or a second of the same page (which
// waits for the first).
TEST_F(VersionKeeperTest, WritesWhatItIsHandedWithoutBeingAsked) {
  struct Case {
    const char* name;
    int workers;
    int pages;     // per worker
    int versions;  // per page
  };
  const Case cases[] = {
      {"one version", 1, 1, 1},
      {"many pages from two workers", 2, 150, 1},
      {"a page twice", 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and some URLs, so leftovers would make a text count as already
    // kept.
    ASSERT_TRUE(store_->ForgetAll());
    std::mutex mutex;
    std::condition_variable heard_more;
    std::size_t heard = 0;  // guarded by mutex
    VersionKeeper keeper(store_.get());
    keeper.OnWritten([&](const VersionKeeper::Written& written) {
      std::lock_guard lock(mutex);
      // Counts URLs rather than calls, since one report can name several.
      heard += written.urls.size();
      heard_more.notify_all();
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < c.workers; ++w) {
      // The worker's number is copied, because the loop goes on changing its own while the threads
      // run.
      workers.emplace_back([&, w] {
        for (int v = 0; v < c.versions; ++v) {
          for (int p = 0; p < c.pages; ++p) {
            // With the worker's number in the URL, no two workers hand over the same page.
            const std::string url =
                "http://example.org/" + std::to_string(w) + "/" + std::to_string(p);
            // The version number is part of the text. Equal texts would not be written twice, and
            // the count awaited below would not be reached.
            EXPECT_TRUE(keeper.Keep(url, 1000 + v, Html("<p>" + url + " " + std::to_string(v))));
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    // For two workers with 150 pages each this is 300; for the page handed over twice it is 2.
    const std::size_t all = static_cast<std::size_t>(c.workers * c.pages * c.versions);
    {
      // Only a keeper that never writes waits this long.
      std::unique_lock lock(mutex);
      // The condition is looked at before waiting, so writes that finished before this point are
      // not missed.
      EXPECT_TRUE(heard_more.wait_for(lock, std::chrono::seconds(60), [&] { return heard >= all; }))
          << heard << " of " << all << " written";
    }
    EXPECT_THAT(store_->Versions("http://example.org/0/0"), SizeIs(c.versions));
    keeper.OnWritten({});
  }
}

// A keeper made before its store holds what it is handed, in order: given the store, it
// writes all of it (a second version of a URL, which waits for the first, compared with
// it); told there is none, it drops all of it and lets the waiting caller go.
TEST_F(VersionKeeperTest, WhatIsHandedOverBeforeTheStoreComesWaitsForIt) {
  const std::string url = "http://example.org/p";
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "given a store" : "told there is none");
    ASSERT_TRUE(store_->ForgetAll());
    // Gives the rename below something to move, if the store is ever handed to the keeper.
    ASSERT_TRUE(
        store_->Add("http://example.org/old", {900, "HTTP/1.0 200 OK", "text/plain", "x"}, {}));
    VersionKeeper keeper(VersionKeeper::StoreToCome{});
    EXPECT_EQ(keeper.store(), nullptr);
    // Accepted although there is no store yet; true here means taken over, not written.
    EXPECT_TRUE(keeper.Keep(url, 1000, Html("<p>one two</p>")));
    keeper.Rename("http://example.org/old", "http://example.org/new");
    bool second_kept = false;
    // Runs on a thread of its own because a second version of the same URL waits for the first.
    // Called here, it would block before SetStore could release it.
    std::thread second([&] { second_kept = keeper.Keep(url, 2000, Html("<p>one two three</p>")); });
    keeper.SetStore(given ? store_.get() : nullptr);
    // The join comes before second_kept is read, so the two threads do not race for it.
    second.join();
    keeper.Flush();
    // The waiting call learns the outcome: true once the store has come, false when there is to be
    // none.
    EXPECT_EQ(second_kept, given);
    EXPECT_EQ(keeper.store(), given ? store_.get() : nullptr);
    const auto versions = store_->Versions(url);
    EXPECT_EQ(store_->Versions("http://example.org/new").size(), given ? 1u : 0u);
    if (!given) {
      EXPECT_THAT(versions, IsEmpty());
      // Once told that there is no store, the keeper refuses new texts at once instead of holding
      // them.
      EXPECT_FALSE(keeper.Keep(url, 3000, Html("<p>later</p>")));
      continue;
    }
    ASSERT_THAT(versions, SizeIs(2));
    EXPECT_EQ(versions[0].fetched_at, 1000);
    EXPECT_EQ(versions[1].fetched_at, 2000);
    EXPECT_EQ(versions[1].summary.words_added, 1);
    EXPECT_EQ(versions[1].summary.first_added_words, "three");
  }
}

TEST_F(VersionKeeperTest, WithoutAStoreNothingIsKept) {
  // A null pointer means there is no store to wait for, unlike StoreToCome, so Keep refuses
  // straight away. Rename, Forget and Flush must still return without one.
  VersionKeeper keeper(nullptr);
  EXPECT_FALSE(keeper.Keep("http://example.org/", 1000, Html("<p>x</p>")));
  keeper.Rename("http://example.org/", "http://other.example/");
  keeper.Forget({"http://example.org/"});
  keeper.Flush();
  EXPECT_EQ(keeper.store(), nullptr);
}

}  // namespace
}  // namespace pw
