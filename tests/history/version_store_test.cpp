// The store of page versions on real database files: what goes in comes out whole, the
// limits remove the oldest first, pages renamed and forgotten take their history along, and
// several threads and stores share one file.
#include "history/version_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace pw::history {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Bytes that do not compress, so each version's stored size is about its length.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

Version MakeVersion(std::int64_t fetched_at, std::string body) {
  return {fetched_at, "HTTP/1.1 200 OK", "text/html; charset=utf-8", std::move(body)};
}

std::vector<std::int64_t> FetchTimes(VersionStore& store, std::string_view url) {
  std::vector<std::int64_t> times;
  for (const VersionInfo& info : store.Versions(url)) times.push_back(info.fetched_at);
  return times;
}

class VersionStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<VersionStore> OpenStore(Limits limits = {}) {
    OpenResult opened = VersionStore::Open(path_, limits);
    EXPECT_NE(opened.store, nullptr) << opened.reason;
    EXPECT_EQ(opened.reason, "");
    return std::move(opened.store);
  }

  test::TempDir dir_;
  const std::string path_ = dir_.File("data/pagewarden/history.sqlite");
};

TEST_F(VersionStoreTest, VersionsComeBackWholeAndInOrder) {
  // URLs are the page's exact text: a trailing slash, case and quotes make other pages.
  const struct {
    const char* url;
    std::string body;
  } cases[] = {
      {"http://example.org/", "<html><body>Hello</body></html>"},
      {"http://example.org", ""},
      {"HTTP://EXAMPLE.ORG/", std::string("nul\0inside\xff\xfe", 13)},
      {"http://example.org/?q=';DROP TABLE versions;--", Noise(1 << 20, 1)},
      {"http://example.org/\xe9t\xe9", std::string(300000, 'a')},
  };
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    for (const auto& c : cases) {
      ASSERT_TRUE(
          store->Add(c.url, MakeVersion(1000, "first of " + std::string(c.url)), {1, 0, "first"}));
      ASSERT_TRUE(store->Add(c.url, MakeVersion(2000, c.body), {3, 2, "three added words"}));
    }
  }
  // Reopened, as the next run (or the other program) sees it.
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::vector<VersionInfo> versions = store->Versions(c.url);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_LT(versions[0].id, versions[1].id);
    EXPECT_EQ(versions[0].fetched_at, 1000);
    EXPECT_EQ(versions[1].fetched_at, 2000);
    EXPECT_EQ(versions[1].status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(versions[1].content_type, "text/html; charset=utf-8");
    EXPECT_EQ(versions[1].size, static_cast<std::int64_t>(c.body.size()));
    EXPECT_EQ(versions[1].summary.words_added, 3);
    EXPECT_EQ(versions[1].summary.words_removed, 2);
    EXPECT_EQ(versions[1].summary.first_added_words, "three added words");

    const std::optional<Version> first = store->Load(versions[0].id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "first of " + std::string(c.url));
    const std::optional<Version> latest = store->Latest(c.url);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->fetched_at, 2000);
    EXPECT_EQ(latest->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(latest->content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(latest->body == c.body) << latest->body.size() << " bytes";
  }
  EXPECT_THAT(store->Versions("http://example.org/other"), IsEmpty());
  EXPECT_FALSE(store->Latest("http://example.org/other"));
  EXPECT_FALSE(store->Load(123456));
}

TEST_F(VersionStoreTest, TextsAreKeptCompressed) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  std::string html;
  for (int i = 0; html.size() < 100000; ++i)
    html += "<tr><td>Item " + std::to_string(i) + "</td><td>in stock</td></tr>\n";
  ASSERT_TRUE(store->Add("http://example.org/", MakeVersion(1, html), {}));
  EXPECT_GT(store->SpaceUsed(), 0);
  EXPECT_LT(store->SpaceUsed(), static_cast<std::int64_t>(html.size() / 4));
}

// A program about to end has the log copied into the database beside other work; its close
// then has only the log to remove, and the texts are in the database file itself.
TEST_F(VersionStoreTest, ACheckpointPutsWhatIsWrittenIntoTheDatabaseFile) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  const auto file_size = [&] { return std::filesystem::file_size(path_); };
  const std::uintmax_t before = file_size();
  ASSERT_TRUE(store->Add("http://example.org/", MakeVersion(1, Noise(200000, 3)), {}));
  EXPECT_LT(file_size(), before + 200000);  // in the log as yet
  ASSERT_TRUE(store->Checkpoint());
  EXPECT_GE(file_size(), before + 200000);
  EXPECT_EQ(store->Latest("http://example.org/")->body, Noise(200000, 3));
  store.reset();
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
  EXPECT_EQ(OpenStore()->Latest("http://example.org/")->body, Noise(200000, 3));
}

TEST_F(VersionStoreTest, EachPageKeepsItsNewestVersions) {
  auto store = OpenStore({.versions_per_page = 3, .total_bytes = 1LL << 30});
  ASSERT_NE(store, nullptr);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(store->Add("http://a.example/", MakeVersion(i, "a" + std::to_string(i)), {}));
    if (i <= 2) {
      ASSERT_TRUE(store->Add("http://b.example/", MakeVersion(i, "b"), {}));
    }
  }
  EXPECT_THAT(FetchTimes(*store, "http://a.example/"), ElementsAre(3, 4, 5));
  EXPECT_THAT(FetchTimes(*store, "http://b.example/"), ElementsAre(1, 2));
  EXPECT_EQ(store->Latest("http://a.example/")->body, "a5");

  // Lowered, the limit applies at once to every page.
  ASSERT_TRUE(store->SetLimits({.versions_per_page = 1, .total_bytes = 1LL << 30}));
  EXPECT_THAT(FetchTimes(*store, "http://a.example/"), ElementsAre(5));
  EXPECT_THAT(FetchTimes(*store, "http://b.example/"), ElementsAre(2));
}

TEST_F(VersionStoreTest, ManyVersionsAtOnceKeepTheLimitsAndTheirSummaries) {
  auto store = OpenStore({.versions_per_page = 2, .total_bytes = 1LL << 30});
  ASSERT_NE(store, nullptr);
  std::vector<NewVersion> batch;
  for (int i = 1; i <= 3; ++i) {
    batch.push_back({"http://a.example/",
                     MakeVersion(i, "a" + std::to_string(i)),
                     {i, 0, "word " + std::to_string(i)}});
  }
  batch.push_back({"http://b.example/", MakeVersion(7, "b"), {}});
  ASSERT_TRUE(store->AddAll(batch));
  EXPECT_THAT(FetchTimes(*store, "http://a.example/"), ElementsAre(2, 3));
  EXPECT_THAT(FetchTimes(*store, "http://b.example/"), ElementsAre(7));
  const auto versions = store->Versions("http://a.example/");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1].summary.words_added, 3);
  EXPECT_EQ(versions[1].summary.first_added_words, "word 3");
  EXPECT_EQ(store->Latest("http://a.example/")->body, "a3");
  EXPECT_TRUE(store->AddAll({}));
}

TEST_F(VersionStoreTest, OverTheTotalTheOldestOfAllPagesGoFirst) {
  constexpr std::size_t kSize = 10000;
  auto store = OpenStore({.versions_per_page = 20, .total_bytes = 5 * kSize});
  ASSERT_NE(store, nullptr);
  // Added in turns: a1 b2 a3 b4 ... so the oldest alternate between the pages.
  for (int i = 1; i <= 8; ++i) {
    const char* url = i % 2 == 1 ? "http://a.example/" : "http://b.example/";
    ASSERT_TRUE(store->Add(url, MakeVersion(i, Noise(kSize, i)), {}));
    EXPECT_LE(store->SpaceUsed(), 5 * static_cast<std::int64_t>(kSize) + 5 * 100);
  }
  // Each text takes a little more than its length, so four fit, not five.
  EXPECT_THAT(FetchTimes(*store, "http://a.example/"), ElementsAre(5, 7));
  EXPECT_THAT(FetchTimes(*store, "http://b.example/"), ElementsAre(6, 8));

  // A version larger than the whole limit is still kept, alone: the next check compares
  // against it.
  ASSERT_TRUE(store->Add("http://c.example/", MakeVersion(9, Noise(8 * kSize, 9)), {}));
  EXPECT_THAT(FetchTimes(*store, "http://a.example/"), IsEmpty());
  EXPECT_THAT(FetchTimes(*store, "http://b.example/"), IsEmpty());
  EXPECT_THAT(FetchTimes(*store, "http://c.example/"), ElementsAre(9));
  EXPECT_GT(store->SpaceUsed(), static_cast<std::int64_t>(8 * kSize));

  ASSERT_TRUE(store->SetLimits({.versions_per_page = 20, .total_bytes = 0}));
  EXPECT_THAT(FetchTimes(*store, "http://c.example/"), IsEmpty());
  EXPECT_EQ(store->SpaceUsed(), 0);
}

TEST_F(VersionStoreTest, LimitsLoweredSinceTheLastRunApplyOnOpen) {
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    // In turns, so that the pages' versions are mixed: a over the new count, b just at it,
    // c under it, d far over.
    for (int i = 1; i <= 6; ++i) {
      const struct {
        const char* url;
        int versions;
      } pages[] = {{"http://d.example/", 6},
                   {"http://a.example/", 4},
                   {"http://b.example/", 2},
                   {"http://c.example/", 1}};
      for (const auto& page : pages) {
        if (i > page.versions) continue;
        const int time = page.versions == 6 ? 10 + i : i;
        ASSERT_TRUE(store->Add(page.url, MakeVersion(time, "x"), {}));
      }
    }
  }
  auto store = OpenStore({.versions_per_page = 2, .total_bytes = 1LL << 30});
  ASSERT_NE(store, nullptr);
  EXPECT_THAT(FetchTimes(*store, "http://a.example/"), ElementsAre(3, 4));
  EXPECT_THAT(FetchTimes(*store, "http://b.example/"), ElementsAre(1, 2));
  EXPECT_THAT(FetchTimes(*store, "http://c.example/"), ElementsAre(1));
  EXPECT_THAT(FetchTimes(*store, "http://d.example/"), ElementsAre(15, 16));
}

TEST_F(VersionStoreTest, RenameTakesHistoryAndRulesAlong) {
  auto store = OpenStore({.versions_per_page = 4, .total_bytes = 1LL << 30});
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Add("http://old.example/", MakeVersion(1, "old 1"), {}));
  ASSERT_TRUE(store->Add("http://new.example/", MakeVersion(2, "new 2"), {}));
  ASSERT_TRUE(store->Add("http://old.example/", MakeVersion(3, "old 3"), {}));
  ASSERT_TRUE(store->Add("http://new.example/", MakeVersion(4, "new 4"), {}));
  ASSERT_TRUE(store->Add("http://old.example/", MakeVersion(5, "old 5"), {}));
  ASSERT_TRUE(store->SetRules("http://old.example/", "xpath://div[@id='main']"));
  ASSERT_TRUE(store->SetRules("http://new.example/", "ignore: \\d+ visitors"));

  // Renaming to itself changes nothing.
  ASSERT_TRUE(store->Rename("http://old.example/", "http://old.example/"));
  EXPECT_THAT(FetchTimes(*store, "http://old.example/"), ElementsAre(1, 3, 5));

  // Onto a URL with history of its own: both, in the order they were added, within the count.
  ASSERT_TRUE(store->Rename("http://old.example/", "http://new.example/"));
  EXPECT_THAT(FetchTimes(*store, "http://old.example/"), IsEmpty());
  EXPECT_FALSE(store->Rules("http://old.example/"));
  EXPECT_THAT(FetchTimes(*store, "http://new.example/"), ElementsAre(2, 3, 4, 5));
  EXPECT_EQ(store->Latest("http://new.example/")->body, "old 5");
  EXPECT_EQ(store->Rules("http://new.example/"), "xpath://div[@id='main']");

  // A URL without rules takes its history along and leaves the new URL's rules alone.
  ASSERT_TRUE(store->Add("http://third.example/", MakeVersion(6, "third"), {}));
  ASSERT_TRUE(store->Rename("http://third.example/", "http://new.example/"));
  EXPECT_THAT(FetchTimes(*store, "http://new.example/"), ElementsAre(3, 4, 5, 6));
  EXPECT_EQ(store->Rules("http://new.example/"), "xpath://div[@id='main']");
}

TEST_F(VersionStoreTest, RulesAreKeptPerUrlAndClearedByAnEmptyText) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(store->Rules("http://a.example/"));
  ASSERT_TRUE(store->SetRules("http://a.example/", "first"));
  ASSERT_TRUE(store->SetRules("http://a.example/", std::string("second\0with nul", 15)));
  ASSERT_TRUE(store->SetRules("http://b.example/", "other"));
  EXPECT_EQ(store->Rules("http://a.example/"), std::string("second\0with nul", 15));
  ASSERT_TRUE(store->SetRules("http://a.example/", ""));
  EXPECT_FALSE(store->Rules("http://a.example/"));
  EXPECT_EQ(store->Rules("http://b.example/"), "other");
}

TEST_F(VersionStoreTest, ForgettingKeepsOnlyTheListedPages) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  const std::vector<std::string> urls = {"http://a.example/", "http://b.example/",
                                         "http://c.example/", "http://d.example/"};
  for (const std::string& url : urls) {
    ASSERT_TRUE(store->Add(url, MakeVersion(1, Noise(200000, 7)), {}));
    ASSERT_TRUE(store->SetRules(url, "rules of " + url));
  }
  // Rules alone are forgotten too.
  ASSERT_TRUE(store->SetRules("http://rules-only.example/", "rules"));
  // The kept list may name pages without history, and a page twice.
  ASSERT_TRUE(store->ForgetAllBut({urls[1], urls[3], urls[3], "http://no-history.example/"}));
  EXPECT_FALSE(store->Rules("http://rules-only.example/"));
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const bool kept = url == urls[1] || url == urls[3];
    EXPECT_EQ(store->Versions(url).size(), kept ? 1u : 0u);
    EXPECT_EQ(store->Rules(url).has_value(), kept);
  }
  const std::int64_t space = store->SpaceUsed();
  EXPECT_GT(space, 2 * 200000);
  EXPECT_LT(space, 3 * 200000);

  // The URLs named alone, and one without history among them.
  ASSERT_TRUE(store->Forget({urls[3], "http://no-history.example/"}));
  EXPECT_EQ(store->Versions(urls[1]).size(), 1u);
  EXPECT_EQ(store->Rules(urls[1]), "rules of " + urls[1]);
  EXPECT_THAT(store->Versions(urls[3]), IsEmpty());
  EXPECT_FALSE(store->Rules(urls[3]));

  // Everything, and the file gives its space back. (Closing the store writes the log into
  // the file.)
  store.reset();
  const auto size_before = std::filesystem::file_size(path_);
  store = OpenStore();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->ForgetAll());
  EXPECT_EQ(store->SpaceUsed(), 0);
  for (const std::string& url : urls) {
    EXPECT_THAT(store->Versions(url), IsEmpty());
    EXPECT_FALSE(store->Rules(url));
  }
  store.reset();
  EXPECT_LT(std::filesystem::file_size(path_), size_before / 4);
  // An empty list forgets everything too; the store stays usable after.
  store = OpenStore();
  ASSERT_TRUE(store->Add(urls[0], MakeVersion(2, "again"), {}));
  ASSERT_TRUE(store->ForgetAllBut({}));
  EXPECT_THAT(store->Versions(urls[0]), IsEmpty());
}

TEST_F(VersionStoreTest, ThreadsAndStoresShareOneFile) {
  // Two stores on one file, as the window and the cli are: each writes from several threads
  // while the other reads.
  auto window = OpenStore();
  auto cli = OpenStore();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(cli, nullptr);
  constexpr int kThreads = 6;
  constexpr int kVersions = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      VersionStore& store = t % 2 == 0 ? *window : *cli;
      const std::string url = "http://example.org/" + std::to_string(t);
      for (int i = 1; i <= kVersions; ++i) {
        std::string reason;
        if (!store.Add(url, MakeVersion(i, url + " version " + std::to_string(i)), {}, &reason)) {
          ++failures;
        }
        VersionStore& other = t % 2 == 0 ? *cli : *window;
        const std::optional<Version> latest = other.Latest(url);
        if (!latest || latest->fetched_at != i) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0) << window->LastError() << " / " << cli->LastError();
  std::vector<std::int64_t> all(kVersions);
  for (int i = 0; i < kVersions; ++i) all[i] = i + 1;
  for (int t = 0; t < kThreads; ++t) {
    const std::string url = "http://example.org/" + std::to_string(t);
    EXPECT_THAT(FetchTimes(*window, url), ElementsAreArray(all)) << url;
  }
}

TEST(VersionStorePath, FollowsTheDataFolder) {
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string old_data = saved_data != nullptr ? saved_data : "";
  const std::string old_home = saved_home != nullptr ? saved_home : "";
  const struct {
    const char* data_home;  // null: unset
    const char* expected;
  } cases[] = {
      {"/data/me", "/data/me/pagewarden/history.sqlite"},
      {nullptr, "/home/me/.local/share/pagewarden/history.sqlite"},
      {"", "/home/me/.local/share/pagewarden/history.sqlite"},
      {"relative/data", "/home/me/.local/share/pagewarden/history.sqlite"},
  };
  ::setenv("HOME", "/home/me", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_home != nullptr ? c.data_home : "(unset)");
    if (c.data_home != nullptr) {
      ::setenv("XDG_DATA_HOME", c.data_home, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(DefaultPath(), c.expected);
  }
  if (saved_data != nullptr) {
    ::setenv("XDG_DATA_HOME", old_data.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace pw::history
