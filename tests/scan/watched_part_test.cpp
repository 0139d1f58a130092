// A page with watch rules is judged by the part they select: its signature, whether a new
// signature counts as a change, and the reason when the part is not there.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compare/watch_rules.h"
#include "history/version_store.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"
#include "scan/scan_queue.h"
#include "scan/watched_text.h"
#include "support/scan_helpers.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace pw {
namespace {

using compare::WatchRules;
using test::TestHttpServer;

std::string Html(const std::string& body, const std::string& extra_header = {}) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + extra_header +
         "\r\n<html><body>" + body + "</body></html>";
}

WatchRules Css(const std::string& selector) {
  WatchRules rules;
  rules.selector_kind = WatchRules::Selector::kCss;
  rules.selector = selector;
  return rules;
}

class WatchedPartTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetNowForTesting(1000); }
  void TearDown() override { platform::SetNowForTesting(std::nullopt); }

  // Checks the page at /p with `watch`, as a worker does; StoreResults' result.
  bool Check(PageRecord& page, const WatchedPart* watch) {
    ScanContext context;
    context.page = &page;
    std::unique_ptr<PageRecord> work = CheckPage(context, nullptr, watch);
    return StoreResults(context, std::move(work));
  }

  TestHttpServer server_;
};

TEST_F(WatchedPartTest, TheWatchedPartDecidesWhatIsAChange) {
  const std::string kStamp = "Last-modified: Tue, 14 Nov 1995 10:00:00 GMT\r\n";
  WatchRules ignore_counter = Css("#news");
  ignore_counter.ignore_patterns = {"^Visitors: \\d+$"};
  WatchRules only_added = Css("#news");
  only_added.changed_when = WatchRules::Change::kAdded;
  WatchRules only_removed = Css("#news");
  only_removed.changed_when = WatchRules::Change::kRemoved;
  WatchRules three_words = Css("#news");
  three_words.min_words = 3;
  const std::string kNews = "<div id=news><p>Spring fair on Sunday</p>";
  struct Case {
    const char* name;
    WatchRules rules;
    std::string before;
    std::string after;
    bool kept_before;  // the first response is the page's latest kept version
    bool changed;
  };
  const Case cases[] = {
      {"rest of the page changed", Css("#news"), Html("<p>ad 1</p><div id=news>Fair</div>"),
       Html("<p>another ad</p><div id=news>Fair</div>"), true, false},
      {"watched part changed", Css("#news"), Html("<p>ad</p><div id=news>Fair</div>"),
       Html("<p>ad</p><div id=news>Fair cancelled</div>"), true, true},
      {"part changed, nothing kept", Css("#news"), Html("<div id=news>Fair</div>"),
       Html("<div id=news>Fair cancelled</div>"), false, true},
      {"same Last-modified, part changed", Css("#news"), Html("<div id=news>Fair</div>", kStamp),
       Html("<div id=news>Fair off</div>", kStamp), true, true},
      {"counter line ignored", ignore_counter,
       Html("<div id=news><p>Fair</p><p>Visitors: 1041</p></div>"),
       Html("<div id=news><p>Fair</p><p>Visitors: 1042</p></div>"), true, false},
      {"counter ignored, news changed", ignore_counter,
       Html("<div id=news><p>Fair</p><p>Visitors: 1041</p></div>"),
       Html("<div id=news><p>Fair off</p><p>Visitors: 1042</p></div>"), true, true},
      {"only added, words removed", only_added, Html(kNews + "<p>Bring a cake</p></div>"),
       Html(kNews + "</div>"), true, false},
      {"only added, words added", only_added, Html(kNews + "</div>"),
       Html(kNews + "<p>Bring a cake</p></div>"), true, true},
      {"only removed, words added", only_removed, Html(kNews + "</div>"),
       Html(kNews + "<p>Bring a cake</p></div>"), true, false},
      {"only removed, words removed", only_removed, Html(kNews + "<p>Bring a cake</p></div>"),
       Html(kNews + "</div>"), true, true},
      {"fewer words than the least", three_words, Html(kNews + "</div>"),
       Html("<div id=news><p>Spring fair on Monday</p></div>"), true, false},
      {"as many words as the least", three_words, Html(kNews + "</div>"),
       Html(kNews + "<p>Bring a cake</p></div>"), true, true},
      {"too few words, nothing kept", three_words, Html(kNews + "</div>"),
       Html("<div id=news><p>Spring fair on Monday</p></div>"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetResponse("/p", c.before);
    PageRecord page;
    page.url = server_.Url("/p");
    WatchedPart watch;
    watch.rules = c.rules;
    std::optional<history::Version> kept;
    watch.latest = [&kept] { return kept; };
    ASSERT_TRUE(Check(page, &watch));
    EXPECT_EQ(page.changed, 1);  // a first check finds the page new
    EXPECT_EQ(page.unavailable_reason, UnavailableReason::kNone);
    const std::string first_signature = page.signature;
    EXPECT_EQ(first_signature,
              compare::TextSignature(compare::SelectText(c.before, "text/html", c.rules).text));
    if (c.kept_before) {
      kept = history::Version{};
      kept->content_type = "text/html; charset=utf-8";
      kept->body = c.before.substr(c.before.find("<html>"));
    }
    page.changed = 0;
    platform::SetNowForTesting(2000);
    server_.SetResponse("/p", c.after);
    ASSERT_TRUE(Check(page, &watch));
    EXPECT_EQ(page.changed, c.changed ? 1 : 0);
    EXPECT_EQ(page.last_updated, c.changed ? 2000 : 1000);
    EXPECT_FALSE(page.header.empty());
    platform::SetNowForTesting(1000);
  }
}

TEST_F(WatchedPartTest, APartNotOnThePageLeavesItUnavailableAsItWas) {
  server_.SetResponse("/p", Html("<div id=news>Fair</div>"));
  PageRecord page;
  page.url = server_.Url("/p");
  WatchedPart watch;
  watch.rules = Css("#news");
  ASSERT_TRUE(Check(page, &watch));
  const std::string signature = page.signature;
  page.changed = 0;

  struct Case {
    const char* name;
    std::string response;
    WatchRules rules;
    UnavailableReason reason;
  };
  WatchRules count;
  count.selector_kind = WatchRules::Selector::kXPath;
  count.selector = "count(//div)";
  const Case cases[] = {
      {"the part went", Html("<p>Fair moved</p>"), Css("#news"),
       UnavailableReason::kWatchedPartMissing},
      {"an empty page", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", Css("#news"),
       UnavailableReason::kWatchedPartMissing},
      {"a number, no elements", Html("<div id=news>Fair</div>"), count,
       UnavailableReason::kWatchNotApplicable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetResponse("/p", c.response);
    watch.rules = c.rules;
    ASSERT_TRUE(Check(page, &watch));
    EXPECT_EQ(page.unavailable_reason, c.reason);
    EXPECT_TRUE(page.header.empty());  // shown Unavailable, never Changed!
    EXPECT_EQ(page.changed, 0);
    EXPECT_EQ(page.signature, signature);
  }
  EXPECT_STREQ(UnavailableReasonText(UnavailableReason::kWatchedPartMissing),
               "the watched part is not on the page");
}

// A body that never ends is not judged: the page keeps its part's signature and says why,
// never "the watched part is not on the page".
TEST_F(WatchedPartTest, AWatchedBodyThatStallsLeavesThePageAsItWas) {
  server_.SetResponse("/p", Html("<div id=news>Fair</div>"));
  PageRecord page;
  page.url = server_.Url("/p");
  WatchedPart watch;
  watch.rules = Css("#news");
  ASSERT_TRUE(Check(page, &watch));
  const std::string signature = page.signature;
  page.changed = 0;
  server_.SetResponse("/p", Html("<div id=news>Fair off</div>"));
  server_.SetMode("/p", TestHttpServer::Mode::kStayOpen);
  LineConnection::SetTimeoutsForTesting(std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(300));
  ASSERT_TRUE(Check(page, &watch));
  LineConnection::SetTimeoutsForTesting(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  EXPECT_EQ(page.unavailable_reason, UnavailableReason::kReceiveTimedOut);
  EXPECT_TRUE(page.header.empty());
  EXPECT_EQ(page.signature, signature);
  EXPECT_EQ(page.changed, 0);
}

TEST_F(WatchedPartTest, EmptyRulesCheckThePageWhole) {
  const std::string response =
      Html("<div id=news>Fair</div>", "Last-modified: Tue, 14 Nov 1995 10:00:00 GMT\r\n");
  server_.SetResponse("/p", response);
  PageRecord with;
  PageRecord without;
  with.url = without.url = server_.Url("/p");
  WatchedPart empty;
  ASSERT_TRUE(Check(with, &empty));
  ASSERT_TRUE(Check(without, nullptr));
  EXPECT_EQ(with.signature, "Tue, 14 Nov 1995 10:00:00 GMT");
  EXPECT_EQ(with.signature, without.signature);
  EXPECT_EQ(with.header, without.header);
  EXPECT_EQ(with.changed, without.changed);
}

// The queue reads each page's rules from the store on its worker, and an edit counts from
// the next check after RulesChanged.
TEST_F(WatchedPartTest, TheQueueReadsTheRulesOfEachPageFromTheStore) {
  test::TempDir dir;
  history::OpenResult opened = history::VersionStore::Open(dir.File("history.sqlite"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  history::VersionStore& store = *opened.store;
  const std::string response = Html("<p>ad 7</p><div id=news>Fair</div>");
  server_.SetResponse("/a", response);
  server_.SetResponse("/b", response);
  std::vector<std::unique_ptr<PageRecord>> pages;
  for (const char* path : {"/a", "/b"}) {
    pages.push_back(std::make_unique<PageRecord>());
    pages.back()->url = server_.Url(path);
  }
  ASSERT_TRUE(store.SetRules(pages[0]->url, compare::SerializeRules(Css("#news"))));

  platform::QueuedUiThread ui;
  struct : ScanDocument {
    void SetModifiedFlag(bool) override {}
  } document;
  ScanQueue queue(&ui);
  queue.WatchRulesFrom(&store);
  test::ScanUntilIdle(ui, queue, document, pages);
  const std::string watched =
      compare::TextSignature(compare::SelectText(response, "text/html", Css("#news")).text);
  EXPECT_EQ(pages[0]->signature, watched);
  EXPECT_NE(pages[1]->signature, watched);  // no rules: the whole page
  const std::string whole = pages[1]->signature;

  // The rules move from one page to the other.
  ASSERT_TRUE(store.SetRules(pages[0]->url, ""));
  ASSERT_TRUE(store.SetRules(pages[1]->url, compare::SerializeRules(Css("#news"))));
  test::ScanUntilIdle(ui, queue, document, pages);
  EXPECT_EQ(pages[0]->signature, watched) << "read again before RulesChanged";
  queue.RulesChanged();
  test::ScanUntilIdle(ui, queue, document, pages);
  EXPECT_EQ(pages[0]->signature, whole);
  EXPECT_EQ(pages[1]->signature, watched);
}

TEST_F(WatchedPartTest, AFetchNowShowsWhatTheRulesTake) {
  server_.SetResponse("/p", Html("<div class=item>One</div><p>Visitors: 12</p>"
                                 "<div class=item>Two<br>Visitors: 13</div>"));
  WatchRules rules = Css(".item");
  rules.ignore_patterns = {"^Visitors"};
  const WatchedText found = FetchWatchedText(server_.Url("/p"), rules);
  ASSERT_TRUE(found.selected.ok) << found.selected.reason;
  EXPECT_EQ(found.selected.text, "One\nTwo\n");
  EXPECT_EQ(found.selected.matched, 2);
  ASSERT_EQ(found.selected.ignored.size(), 1u);
  EXPECT_EQ(found.selected.ignored[0].text, "Visitors: 13");
  EXPECT_EQ(found.status_line, "HTTP/1.0 200 OK");

  const WatchedText whole = FetchWatchedText(server_.Url("/p"), {});
  ASSERT_TRUE(whole.selected.ok);
  EXPECT_NE(whole.selected.text.find("Visitors: 12"), std::string::npos);

  const WatchedText missing = FetchWatchedText(server_.Url("/p"), Css("#news"));
  EXPECT_FALSE(missing.selected.ok);
  EXPECT_EQ(missing.selected.reason, "the watched part is not on the page");

  const WatchedText refused = FetchWatchedText(
      "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/", rules);
  EXPECT_FALSE(refused.selected.ok);
  EXPECT_EQ(refused.unavailable, UnavailableReason::kConnectionRefused);
  EXPECT_EQ(refused.selected.reason, "connection refused");
}

}  // namespace
}  // namespace pw
