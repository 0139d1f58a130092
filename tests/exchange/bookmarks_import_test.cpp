#include "exchange/bookmarks_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "exchange_fixture.h"
#include "model/page_record.h"
#include "scan/scan_queue.h"
#include "support/test_util.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Imported {
  std::string url;
  std::string title;
  std::int32_t add_date;
  std::int32_t last_visit;
  bool operator==(const Imported&) const = default;
};

void PrintTo(const Imported& page, std::ostream* out) {
  *out << "{" << page.url << " | " << page.title << " | " << page.add_date << " | "
       << page.last_visit << "}";
}

class BookmarksImportTest : public ::testing::Test {
 protected:
  // Imports `text` as a bookmarks file; the scans are stopped before the pages are read.
  bool Import(const std::string& text, ImportCounts* counts = nullptr) {
    const std::string path = dir_.File("bookmarks.html");
    test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return ImportFile(path, counts);
  }
  bool ImportFile(const std::string& path, ImportCounts* counts = nullptr) {
    const bool opened = ImportBookmarks(fixture_.document, path, counts);
    fixture_.queue.StopAllScans();
    return opened;
  }
  std::vector<Imported> Pages() {
    std::vector<Imported> pages;
    for (const auto& page : fixture_.document.pages()) {
      PageLock lock(page->mutex());
      pages.push_back({page->url, page->description, page->first_scanned, page->last_scanned});
    }
    return pages;
  }

  test::TempDir dir_;
  test::DocumentFixture fixture_;
};

TEST_F(BookmarksImportTest, LinesAsTheImportReadsThem) {
  const std::string icon = "data:image/png;base64," + std::string(6000, 'Q') + "==";
  const struct {
    const char* name;
    std::string text;
    std::vector<Imported> pages;
    int listed = 0;   // counted as in the list already
    int not_web = 0;  // counted as not web addresses
  } cases[] = {
      {"dates and title",
       "<DT><A HREF=\"http://h/a\" ADD_DATE=\"1000\" LAST_VISIT=\"2000\" LAST_MODIFIED=\"3000\">"
       "Title</A>\n",
       {{"http://h/a", "Title", 1000, 2000}}},
      {"https and CR LF",
       "<DT><A HREF=\"https://h/s\" ADD_DATE=\"5\">S</A>\r\n",
       {{"https://h/s", "S", 5, 0}}},
      {"no dates", "<DT><A HREF=\"http://h/a\">T</A>", {{"http://h/a", "T", 0, 0}}},
      {"unquoted ADD_DATE loses its first digit",
       "<DT><A HREF=\"http://h/a\" ADD_DATE=1234567>T</A>\n",
       {{"http://h/a", "T", 234567, 0}}},
      {"dates beyond 32 bits are clamped",
       "<DT><A HREF=\"http://h/a\" ADD_DATE=\"99999999999\" LAST_VISIT=\"-99999999999\">T</A>\n",
       {{"http://h/a", "T", 2147483647, -2147483647 - 1}}},
      {"the same URL again in capitals",
       "<DT><A HREF=\"http://h/a\">One</A>\n<DT><A HREF=\"HTTP://H/A\">Two</A>\n"
       "<DT><A HREF=\"http://h/a\">Three</A>\n",
       {{"http://h/a", "One", 0, 0}},
       2},
      {"ftp and no scheme are skipped",
       "<DT><A HREF=\"ftp://h/a\">F</A>\n<DT><A HREF=\"h/a\">N</A>\n<DT><A HREF=\"\">E</A>\n",
       {},
       0,
       3},
      {"lower-case tag or closing anchor",
       "<dt><a href=\"http://h/a\">T</A>\n<DT><A HREF=\"http://h/b\">T</a>\n",
       {}},
      {"title on the next line", "<DT><A HREF=\"http://h/a\">Long\ntitle</A>\n", {}},
      {"two bookmarks on one line",
       "<DT><A HREF=\"http://h/a\" ADD_DATE=\"1\">A</A><DT><A HREF=\"http://h/b\">B</A>\n",
       {{"http://h/a", "A", 1, 0}}},
      {"a later bookmark's date counts when the first has none",
       "<DT><A HREF=\"http://h/a\">A</A> <DT><A HREF=\"http://h/b\" ADD_DATE=\"7\">B</A>\n",
       {{"http://h/a", "A", 7, 0}}},
      {"entities stay as written",
       "<DT><A HREF=\"http://h/a?x=1&amp;y=2\">Tom &amp; Jerry&#39;s &lt;b&gt;</A>\n",
       {{"http://h/a?x=1&amp;y=2", "Tom &amp; Jerry&#39;s &lt;b&gt;", 0, 0}}},
      {"a line of several kilobytes",
       "<DT><A HREF=\"https://h/i\" ADD_DATE=\"9\" ICON=\"" + icon + "\">With icon</A>\n",
       {{"https://h/i", "With icon", 9, 0}}},
      {"tag without the rest",
       "<DT><A HREF=\n<DT><A HREF=\"http://h/a\n<DT><A HREF=\"http://h/b\"\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture_.document.Clear();
    ImportCounts counts;
    counts.added = -1;
    ASSERT_TRUE(Import(c.text, &counts));
    EXPECT_EQ(Pages(), c.pages);
    EXPECT_EQ(counts.added, static_cast<int>(c.pages.size()));
    EXPECT_EQ(counts.listed, c.listed);
    EXPECT_EQ(counts.not_web, c.not_web);
    EXPECT_FALSE(counts.stopped);
  }
}

TEST_F(BookmarksImportTest, EachNewPageIsAnnouncedMarkedAndQueued) {
  ASSERT_NE(fixture_.document.AddPage("held", "http://127.0.0.1:1/held"), nullptr);
  fixture_.queue.StopAllScans();
  fixture_.document.SetModifiedFlag(false);
  fixture_.recorder.hints.clear();
  std::vector<PageRecord*> queued;
  struct Sink : PageStateSink {
    Sink(const ScanQueue& queue, std::vector<PageRecord*>* seen) : queue(queue), seen(seen) {}
    void OnPageScanStateChanged(PageRecord* page) override {
      if (queue.IsQueued(page)) seen->push_back(page);
    }
    const ScanQueue& queue;
    std::vector<PageRecord*>* seen;
  } sink(fixture_.queue, &queued);
  fixture_.queue.AttachView(&sink);
  const int port = test::TestHttpServer::UnusedPort();
  const std::string a = "http://127.0.0.1:" + std::to_string(port) + "/a";
  fixture_.queue.HoldScansForTesting(true);  // the page waits, so its report finds it still queued
  Import("<DT><A HREF=\"HTTP://127.0.0.1:1/HELD\">dup</A>\n<DT><A HREF=\"" + a + "\">A</A>\n");
  fixture_.queue.DetachView(&sink);
  fixture_.queue.HoldScansForTesting(false);

  ASSERT_EQ(fixture_.document.pages().size(), 2u);
  PageRecord* page = fixture_.document.pages().back().get();
  EXPECT_THAT(fixture_.recorder.hints,
              ElementsAre(std::pair<ListChange, PageRecord*>(ListChange::kPageAdded, page)));
  EXPECT_THAT(queued, ElementsAre(page));
  EXPECT_TRUE(fixture_.document.IsModified());
  PageLock lock(page->mutex());
  EXPECT_EQ(page->frequency, kDaily);
  EXPECT_EQ(page->keep_local_copy, 0);
}

// A long file is added in one step: one rebuild of the views instead of a notice per page,
// the pages in the file's order with their dates, and their first scans queued in that order.
// The duplicates and other schemes are counted as before.
TEST_F(BookmarksImportTest, ALongFileIsAddedInOneStep) {
  constexpr int kLines = 1000;
  ASSERT_NE(fixture_.document.AddPage("listed", "http://127.0.0.1:1/7"), nullptr);
  fixture_.queue.StopAllScans();
  fixture_.document.SetModifiedFlag(false);
  fixture_.recorder.hints.clear();
  std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  std::vector<Imported> expected;
  int listed = 0;
  int not_web = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    std::string url = "http://127.0.0.1:1/" + n;
    if (i % 10 == 9) {
      url = "HTTP://127.0.0.1:1/" + std::to_string(i - 2);  // came before, in capitals
      ++listed;
    } else if (i % 10 == 5) {
      url = "ftp://127.0.0.1:1/" + n;
      ++not_web;
    } else if (i == 7) {
      ++listed;  // the list holds it
    } else {
      expected.push_back({url, "Page " + n, 1000 + i, 2000 + i});
    }
    text += "<DT><A HREF=\"" + url + "\" ADD_DATE=\"" + std::to_string(1000 + i) +
            "\" LAST_VISIT=\"" + std::to_string(2000 + i) + "\">Page " + n + "</A>\n";
  }
  std::vector<PageRecord*> queued;
  struct Sink : PageStateSink {
    Sink(const ScanQueue& queue, std::vector<PageRecord*>* seen) : queue(queue), seen(seen) {}
    void OnPageScanStateChanged(PageRecord* page) override {
      if (queue.IsQueued(page)) seen->push_back(page);
    }
    const ScanQueue& queue;
    std::vector<PageRecord*>* seen;
  } sink(fixture_.queue, &queued);
  fixture_.queue.AttachView(&sink);
  fixture_.queue.HoldScansForTesting(true);  // queued, never started
  ImportCounts counts;
  ASSERT_TRUE(Import(text, &counts));
  fixture_.queue.DetachView(&sink);
  fixture_.queue.HoldScansForTesting(false);

  std::vector<Imported> pages = Pages();
  ASSERT_FALSE(pages.empty());
  pages.erase(pages.begin());  // the page listed before
  EXPECT_EQ(pages, expected);
  EXPECT_EQ(counts.added, static_cast<int>(expected.size()));
  EXPECT_EQ(counts.listed, listed);
  EXPECT_EQ(counts.not_web, not_web);
  EXPECT_THAT(fixture_.recorder.hints,
              ElementsAre(std::pair<ListChange, PageRecord*>(ListChange::kRebuild, nullptr)));
  std::vector<PageRecord*> added;
  for (auto it = std::next(fixture_.document.pages().begin());
       it != fixture_.document.pages().end(); ++it) {
    added.push_back(it->get());
  }
  EXPECT_THAT(queued, ElementsAreArray(added));
  EXPECT_TRUE(fixture_.document.IsModified());
}

TEST_F(BookmarksImportTest, NothingToImportChangesNothing) {
  EXPECT_TRUE(Import("<HTML><BODY><H3>Folder</H3><HR></BODY></HTML>\n"));
  EXPECT_FALSE(ImportFile(dir_.File("missing.html")));
  EXPECT_FALSE(ImportFile(dir_.path()));
  EXPECT_TRUE(fixture_.document.pages().empty());
  EXPECT_FALSE(fixture_.document.IsModified());
  EXPECT_TRUE(fixture_.prompt.shown.empty());  // the caller words the failure
}

TEST_F(BookmarksImportTest, ProgressCountsTheBytesAndCanStopTheImport) {
  std::string text;
  for (int i = 0; i < 5; ++i) {
    text += "<DT><A HREF=\"http://127.0.0.1:1/" + std::to_string(i) + "\">P" + std::to_string(i) +
            "</A>\r\n";
  }
  const std::string path = dir_.File("bookmarks.html");
  test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  for (int stop_after : {-1, 3}) {
    SCOPED_TRACE(stop_after);
    fixture_.document.Clear();
    std::vector<std::uint64_t> reads;
    ImportCounts counts;
    EXPECT_TRUE(ImportBookmarks(fixture_.document, path, &counts,
                                [&](std::uint64_t read, std::uint64_t size) {
                                  EXPECT_EQ(size, text.size());
                                  reads.push_back(read);
                                  return static_cast<int>(reads.size()) != stop_after;
                                }));
    fixture_.queue.StopAllScans();
    const std::size_t line = text.size() / 5;
    if (stop_after < 0) {
      EXPECT_THAT(reads, ElementsAre(line, 2 * line, 3 * line, 4 * line, 5 * line));
      EXPECT_EQ(counts.added, 5);
    } else {
      EXPECT_THAT(reads, ElementsAre(line, 2 * line, 3 * line));
      EXPECT_EQ(counts.added, 2);  // the pages before the stop stay
    }
    EXPECT_EQ(counts.stopped, stop_after >= 0);
    EXPECT_EQ(fixture_.document.pages().size(), static_cast<std::size_t>(counts.added));
  }
}

TEST(ImportSummary, CountsWhatWasAddedAndSkipped) {
  const struct {
    ImportCounts counts;
    const char* text;
  } cases[] = {
      {{12, 3, 2, false}, "Imported 12 bookmarks; 3 already in the list, 2 not web addresses."},
      {{1, 0, 0, false}, "Imported 1 bookmark."},
      {{0, 1, 0, false}, "Imported no bookmarks; 1 already in the list."},
      {{4, 0, 1, false}, "Imported 4 bookmarks; 1 not a web address."},
      {{0, 0, 0, false}, "Imported no bookmarks."},
      {{2, 1, 0, true}, "Import stopped: imported 2 bookmarks; 1 already in the list."},
  };
  for (const auto& c : cases) EXPECT_EQ(ImportSummaryText(c.counts), c.text);
}

TEST_F(BookmarksImportTest, FirefoxExport) {
  ASSERT_TRUE(ImportFile(PAGEWARDEN_TEST_DATA "/bookmarks_firefox.html"));
  EXPECT_THAT(
      Pages(),
      ElementsAreArray(std::vector<Imported>{
          {"https://support.example.org/products/browser", "Get Help", 1699000100, 0},
          {"https://addons.example.org/en-US/browser/", "Customize Browser", 1699000110, 0},
          {"http://news.example.net/front", "News &amp; Weather &#8211; Front page", 1701234567, 0},
          {"https://www.example.com/Caf%C3%A9?q=1&amp;r=2",
           "Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF"
           "code \xE2\x80\x93 Example",
           1702000001, 0},
          {"https://plain.example.org/no-icon", "No icon here", 1702000010, 0},
      }));
}

TEST_F(BookmarksImportTest, ChromiumExport) {
  ASSERT_TRUE(ImportFile(PAGEWARDEN_TEST_DATA "/bookmarks_chromium.html"));
  EXPECT_THAT(Pages(),
              ElementsAreArray(std::vector<Imported>{
                  {"https://www.example.com/", "Example Domain", 1690000001, 0},
                  {"https://blog.example.net/2023/11/release-notes.html",
                   "Release notes &quot;23.11&quot; | Example Blog", 1700000100, 0},
                  {"http://weather.example.org/city?id=42&amp;units=metric", "Weather &lt;City&gt;",
                   1700000200, 0},
                  {"https://no-favicon.example.com/page", "Page without a favicon", 1700000400, 0},
              }));
}

}  // namespace
}  // namespace pw
