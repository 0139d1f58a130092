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
#include "scan/version_keeper.h"
#include "scan/watched_text.h"
#include "support/scan_helpers.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace pw {
namespace {

using compare::WatchRules;
using test::TestHttpServer;

// The extra header must bring its own line end, because the blank line that closes the headers is
// added right after it. There is no Content-Length, so the body ends only when the connection
// closes; the test of a stalled body depends on that.
std::string Html(const std::string& body, const std::string& extra_header = {}) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + extra_header +
         "\r\n<html><body>" + body + "</body></html>";
}

// Sets the selector alone. The tests add ignore patterns, a kind of change or a least number of
// words to the returned copy, so what they don't set stays at the defaults of WatchRules.
WatchRules Css(const std::string& selector) {
  WatchRules rules;
  rules.selector_kind = WatchRules::Selector::kCss;
  rules.selector = selector;
  return rules;
}

class WatchedPartTest : public ::testing::Test {
 protected:
  // The clock stands still at 1000, so last_updated and last_scanned can be compared with exact
  // numbers. Tests that need a later check move it themselves.
  void SetUp() override { platform::SetNowForTesting(1000); }
  void TearDown() override { platform::SetNowForTesting(std::nullopt); }

  // Checks the page at /p with `watch`, as a worker does; StoreResults' result.
  bool Check(PageRecord& page, const WatchedPart* watch,
             std::optional<FetchedText>* text = nullptr) {
    // A new context for each check: what one check hands to the next is carried only by the page
    // and by what `watch` points to.
    ScanContext context;
    context.page = &page;
    // CheckPage puts its findings in a working record of its own, and the page shows them only
    // after StoreResults. Expectations on the page are therefore valid only after both halves have
    // run.
    std::unique_ptr<PageRecord> work = CheckPage(context, text, watch);
    return StoreResults(context, std::move(work));
  }

  TestHttpServer server_;
};

// Each case runs two checks on one page: the first takes `before` as new, the second judges
// `after` against it. The kept version, when there is one, gives the second check a text to
// compare words with, and not just a signature.
TEST_F(WatchedPartTest, TheWatchedPartDecidesWhatIsAChange) {
  // Both responses of a case carry this same line, so a judgement by Last-modified would find no
  // change; the case expects one, which only the watched text can show.
  const std::string kStamp = "Last-modified: Tue, 14 Nov 1995 10:00:00 GMT\r\n";
  WatchRules ignore_counter = Css("#news");
  ignore_counter.ignore_patterns = {"^Visitors: \\d+$"};
  WatchRules only_added = Css("#news");
  only_added.changed_when = WatchRules::Change::kAdded;
  WatchRules only_removed = Css("#news");
  only_removed.changed_when = WatchRules::Change::kRemoved;
  WatchRules three_words = Css("#news");
  // "Sunday" replaced by "Monday" stays under three whether it is counted as one word or as two,
  // while the added "Bring a cake" is exactly three and so meets the least.
  three_words.min_words = 3;
  // The div is left open on purpose: each use closes it, either at once or after one more
  // paragraph, so the two texts differ by exactly that paragraph.
  const std::string kNews = "<div id=news><p>Spring fair on Sunday</p>";
  struct Case {
    const char* name;
    WatchRules rules;
    std::string before;
    std::string after;
    bool kept_before;  // the first response is the page's latest kept version
    bool changed;
  };
  // The cases come in pairs around one border, such as words added or removed under the same rule.
  // In the last one "Monday" for "Sunday" would be too few words, but with nothing kept there is
  // no text to count against, so the differing signature alone makes it a change.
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
    // The lambda holds `kept` by reference: the first check gets nothing from it, and filling
    // `kept` later is enough for the second check to see a latest version through the same
    // `watch`.
    watch.latest = [&kept] { return kept; };
    ASSERT_TRUE(Check(page, &watch));
    EXPECT_EQ(page.changed, 1);  // a first check finds the page new
    EXPECT_EQ(page.unavailable_reason, UnavailableReason::kNone);
    const std::string first_signature = page.signature;
    // The whole response, header lines included, is given to SelectText. That does no harm because
    // every rule in these cases selects #news; a case with empty rules would take the header lines
    // into its text and need the body cut out first.
    EXPECT_EQ(first_signature,
              compare::WatchedSignature(compare::SelectText(c.before, "text/html", c.rules).text,
                                        c.rules));
    if (c.kept_before) {
      kept = history::Version{};
      kept->content_type = "text/html; charset=utf-8";
      // A kept version holds the whole body without the headers, not the selected part, so the
      // check has to apply the rules to it again before it can compare.
      kept->body = c.before.substr(c.before.find("<html>"));
    }
    // Marks the page as seen. Without this the 1 from the first check would still stand, and a
    // second check that finds nothing could not be told from one that finds a change.
    page.changed = 0;
    platform::SetNowForTesting(2000);
    server_.SetResponse("/p", c.after);
    ASSERT_TRUE(Check(page, &watch));
    EXPECT_EQ(page.changed, c.changed ? 1 : 0);
    // The first check ran at 1000 and the second at 2000, so the time shows which of them last
    // counted as an update.
    EXPECT_EQ(page.last_updated, c.changed ? 2000 : 1000);
    EXPECT_FALSE(page.header.empty());
    // SetUp runs once for the test and not for each case, so the clock must go back here;
    // otherwise the next case's first check would run at 2000 and an unchanged page would not show
    // 1000.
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
  // The signature of the one good check. All cases share this page and run one after the other, so
  // it must outlast several unavailable results in a row, not just one.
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
  // A valid XPath expression whose result is a number. It selects no elements, whatever the page
  // holds, so the fault lies with the rule and not with a missing part.
  count.selector = "count(//div)";
  // The last case serves the page that the good check read, #news and all; only the rule differs,
  // which sets its reason apart from that of a part that went.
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
    // The check still returns true when the part is missing: its result is stored, and the trouble
    // is told only by the page's reason and its empty header.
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
  // The text differs from the first one, so a check that judged what had arrived before the time
  // ran out would take another signature or mark a change, and the expectations below would fail.
  server_.SetResponse("/p", Html("<div id=news>Fair off</div>"));
  server_.SetMode("/p", TestHttpServer::Mode::kStayOpen);
  // The short receive timeout ends the wait after 300 ms. The setting belongs to LineConnection as
  // a whole and not to one connection, so it is set again right after the check, before later
  // tests can meet it.
  LineConnection::SetTimeoutsForTesting(std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(300));
  ASSERT_TRUE(Check(page, &watch));
  LineConnection::SetTimeoutsForTesting(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  EXPECT_EQ(page.unavailable_reason, UnavailableReason::kReceiveTimedOut);
  EXPECT_TRUE(page.header.empty());
  EXPECT_EQ(page.signature, signature);
  EXPECT_EQ(page.changed, 0);
}

// Rules set, changed or cleared make the signature one of another text: the first check
// under them takes it without a change, and the checks after it judge as before.
TEST_F(WatchedPartTest, NewRulesAreANewStartNotAChange) {
  // An empty stamp leaves the Last-modified line out. The counter stays at 1041 throughout, so a
  // pattern that drops it alters the watched text through the rules alone, never through an edit
  // of the page.
  const auto page = [](const char* ad, const char* news, const char* stamp) {
    return Html(
        std::string("<p>") + ad + "</p><div id=news><p>" + news + "</p><p>Visitors: 1041</p></div>",
        *stamp != '\0' ? std::string("Last-modified: ") + stamp + "\r\n" : "");
  };
  WatchRules xpath;
  xpath.selector_kind = WatchRules::Selector::kXPath;
  xpath.selector = "//div[@id='news']";  // the same text as #news, by another rule
  WatchRules without_counter = Css("#news");
  without_counter.ignore_patterns = {"^Visitors"};
  const char* kStamp = "Tue, 14 Nov 1995 10:00:00 GMT";
  struct Case {
    const char* name;
    WatchRules before;
    WatchRules after;
    const char* stamp;    // the Last-modified line's value, "" for none
    bool outside_counts;  // an edit outside the watched part is a change under `after`
  };
  // Without rules, a page with Last-modified is judged by that line. So after "rules cleared" the
  // edit from "ad 1" to "ad 2" counts when there is no stamp, but not when the same stamp comes
  // with both responses.
  const Case cases[] = {
      {"rules set", {}, Css("#news"), "", false},
      {"rules set on a page with Last-modified", {}, Css("#news"), kStamp, false},
      {"selector changed", Css("#news"), xpath, "", false},
      {"ignore pattern added", Css("#news"), without_counter, "", false},
      {"rules cleared", Css("#news"), {}, "", true},
      {"rules cleared on a page with Last-modified", Css("#news"), {}, kStamp, false},
  };
  for (const Case& c : cases) {
    // A new start must leave the mark as it finds it: 0 must not become 1, and a change the user
    // has not seen yet must not be cleared. Each case is run with both values.
    for (const int changed_before : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (changed_before ? ", not seen" : ", seen"));
      platform::SetNowForTesting(1000);
      server_.SetResponse("/p", page("ad 1", "Fair on Sunday", c.stamp));
      PageRecord record;
      record.url = server_.Url("/p");
      WatchedPart before;
      before.rules = c.before;
      ASSERT_TRUE(Check(record, &before));
      EXPECT_EQ(record.changed, 1);
      record.changed = changed_before;

      // The server still gives the same response, so only the rules differ between these two
      // checks. Neither `before` nor `after` has a `latest`, so no kept version can turn the new
      // start into a change.
      platform::SetNowForTesting(2000);
      WatchedPart after;
      after.rules = c.after;
      std::optional<FetchedText> text;
      ASSERT_TRUE(Check(record, &after, &text));
      EXPECT_EQ(record.changed, changed_before);
      EXPECT_EQ(record.last_updated, 1000);
      EXPECT_EQ(record.last_scanned, 2000);
      EXPECT_FALSE(record.header.empty());
      // The signature has to belong to the new rules already, or the check at 3000 would be one
      // more new start and would miss an edit.
      EXPECT_TRUE(compare::SignatureFits(record.signature, c.after)) << record.signature;
      ASSERT_TRUE(text.has_value());  // read whole, to be kept as the new start's version
      EXPECT_TRUE(text->new_start);

      record.changed = 0;
      platform::SetNowForTesting(3000);
      server_.SetResponse("/p", page("ad 2", "Fair on Sunday", c.stamp));
      ASSERT_TRUE(Check(record, &after, &text));
      EXPECT_EQ(record.changed, c.outside_counts ? 1 : 0);
      // An unchanged page may come back without a text. If there is one, it must not be marked as
      // a start: the same optional is passed to every check, so a text left over from the check at
      // 2000 would be caught here.
      if (text) {
        EXPECT_FALSE(text->new_start);
      }

      record.changed = 0;
      platform::SetNowForTesting(4000);
      // The news and the stamp change together, so the edit shows under every `after`, also where
      // cleared rules leave the judgement to Last-modified. "Wed" is no full date; it only has to
      // differ from the earlier value.
      server_.SetResponse("/p", page("ad 2", "Fair on Monday", *c.stamp != '\0' ? "Wed" : ""));
      ASSERT_TRUE(Check(record, &after, &text));
      EXPECT_EQ(record.changed, 1);
      EXPECT_EQ(record.last_updated, 4000);
      ASSERT_TRUE(text.has_value());
      EXPECT_FALSE(text->new_start);
    }
  }
}

TEST_F(WatchedPartTest, EmptyRulesCheckThePageWhole) {
  const std::string response =
      Html("<div id=news>Fair</div>", "Last-modified: Tue, 14 Nov 1995 10:00:00 GMT\r\n");
  server_.SetResponse("/p", response);
  PageRecord with;
  PageRecord without;
  with.url = without.url = server_.Url("/p");
  // Rules left at their defaults must act just like a null `watch`. The page is judged by its
  // Last-modified line, whose value is taken over as the signature word for word.
  WatchedPart empty;
  ASSERT_TRUE(Check(with, &empty));
  ASSERT_TRUE(Check(without, nullptr));
  EXPECT_EQ(with.signature, "Tue, 14 Nov 1995 10:00:00 GMT");
  EXPECT_EQ(with.signature, without.signature);
  EXPECT_EQ(with.header, without.header);
  EXPECT_EQ(with.changed, without.changed);
}

// The queue reads each page's rules from the store on its worker, once a round: an edit
// counts from the next round, or from the next check after RulesChanged.
TEST_F(WatchedPartTest, TheQueueReadsTheRulesOfEachPageFromTheStore) {
  // Declared before the store, so it is destroyed after it and the directory outlives the open
  // database.
  test::TempDir dir;
  history::OpenResult opened = history::VersionStore::Open(dir.File("history.sqlite"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  history::VersionStore& store = *opened.store;
  // Both pages give the same response, so a difference between their signatures can only come from
  // their rules.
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
  // With one check at a time, /b's check cannot start while /a's is held. That gives `round` a
  // moment in which the rules change between the two checks.
  queue.SetLimits({.per_site = 1, .in_all = 1});  // one page after the other
  queue.WatchRulesFrom(&store);
  test::ScanUntilIdle(ui, queue, document, pages);
  const std::string watched = compare::WatchedSignature(
      compare::SelectText(response, "text/html", Css("#news")).text, Css("#news"));
  EXPECT_EQ(pages[0]->signature, watched);
  EXPECT_NE(pages[1]->signature, watched);  // no rules: the whole page
  const std::string whole = pages[1]->signature;

  // A round in which /a's check has read the rules and waits for its answer: the rules
  // that move from one page to the other meanwhile wait for `change`.
  const auto round = [&](const std::function<void()>& change) {
    server_.SetMode("/a", TestHttpServer::Mode::kHold);
    for (const auto& page : pages) queue.QueueScan(&document, page.get());
    // A held request proves that /a's worker is past reading its rules, so `change` comes too late
    // for /a but before /b's check has begun.
    EXPECT_TRUE(server_.WaitForHeld(1, std::chrono::seconds(10)));
    change();
    // The mode goes back first, so that requests arriving after the release are answered at once
    // and not held again.
    server_.SetMode("/a", TestHttpServer::Mode::kRespond);
    server_.ReleaseHeld();
    // The list is empty because both pages are queued already; this call only takes the workers'
    // reports until the queue is idle.
    test::ScanUntilIdle(ui, queue, document, std::vector<PageRecord*>{});
  };
  const auto move_rules = [&](int from, int to) {
    ASSERT_TRUE(store.SetRules(pages[from]->url, ""));
    ASSERT_TRUE(store.SetRules(pages[to]->url, compare::SerializeRules(Css("#news"))));
  };
  // /a was checked with the #news rules it had read. /b ran after the move but in the same round,
  // so it still goes by the round's reading, in which it had no rules.
  round([&] { move_rules(0, 1); });
  EXPECT_EQ(pages[0]->signature, watched);
  EXPECT_EQ(pages[1]->signature, whole) << "read again within the round";
  round([] {});  // a new round reads them again
  EXPECT_EQ(pages[0]->signature, whole);
  EXPECT_EQ(pages[1]->signature, watched);
  // The same kind of move, but RulesChanged drops the round's reading, so /b's check, which has
  // not begun, finds its rules gone. /a had read its own before the change, so nothing is expected
  // of it here.
  round([&] {
    move_rules(1, 0);
    queue.RulesChanged();
  });
  EXPECT_EQ(pages[1]->signature, whole);
}

// Rules that another program (pagewarden-cli filter) stores while the queue lives: the
// next round follows them, and neither setting nor clearing them marks the page changed.
// The new start's text is kept, and the change of the watched part after it is judged
// against it; a list of what a scan found changed leaves the new start out.
TEST_F(WatchedPartTest, RulesSetOrClearedElsewhereAreNoChangeInTheNextRound) {
  test::TempDir dir;
  history::OpenResult opened = history::VersionStore::Open(dir.File("history.sqlite"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  // A second store open on the same file plays the other program. The queue hears nothing of its
  // writes, and RulesChanged is never called, so only the start of a new round can bring them in.
  history::OpenResult other = history::VersionStore::Open(dir.File("history.sqlite"));
  ASSERT_NE(other.store, nullptr) << other.reason;
  const auto news = [](const char* ad, const char* text) {
    return Html(std::string("<p>") + ad + "</p><div id=news><p>" + text + "</p></div>");
  };
  std::vector<std::unique_ptr<PageRecord>> pages;
  pages.push_back(std::make_unique<PageRecord>());
  PageRecord& page = *pages.back();
  page.url = server_.Url("/p");

  platform::QueuedUiThread ui;
  struct : ScanDocument {
    void SetModifiedFlag(bool) override {}
  } document;
  VersionKeeper keeper(opened.store.get());
  keeper.NoteKeptUrls();
  ScanQueue queue(&ui);
  queue.KeepVersions(&keeper);
  queue.WatchRulesFrom(opened.store.get());

  WatchRules only_three = Css("#news");
  only_three.min_words = 3;
  struct Step {
    const char* name;
    std::string response;
    std::optional<WatchRules> rules;  // stored by the other program before the round
    bool changed;
    std::size_t versions;  // kept after the round
  };
  // The steps build on one another. "Sunday" to "Monday" is under three words, so nothing is kept
  // and the version with "Sunday" stays the one to compare with; "Monday, bring a cake" then
  // differs from it by enough words and becomes the third version.
  const Step steps[] = {
      {"first check", news("ad 1", "Fair on Sunday"), std::nullopt, true, 1},
      {"rules set, the rest changed", news("ad 2", "Fair on Sunday"), only_three, false, 2},
      {"part changed too little", news("ad 2", "Fair on Monday"), std::nullopt, false, 2},
      {"part changed", news("ad 2", "Fair on Monday, bring a cake"), std::nullopt, true, 3},
      {"the rest changed", news("ad 3", "Fair on Monday, bring a cake"), std::nullopt, false, 3},
      // The text of "the rest changed", not kept then, is kept now.
      {"rules cleared", news("ad 3", "Fair on Monday, bring a cake"), WatchRules{}, false, 4},
      {"the page changed", news("ad 4", "Fair on Monday, bring a cake"), std::nullopt, true, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    server_.SetResponse("/p", step.response);
    if (step.rules) {
      ASSERT_TRUE(other.store->SetRules(page.url, compare::SerializeRules(*step.rules)));
    }
    page.changed = 0;
    test::ScanUntilIdle(ui, queue, document, pages);
    EXPECT_EQ(page.unavailable_reason, UnavailableReason::kNone);
    EXPECT_EQ(page.changed, step.changed ? 1 : 0);
    // Versions are counted only after Flush, so that one still on its way to the store is not
    // missed.
    keeper.Flush();
    EXPECT_EQ(opened.store->Versions(page.url).size(), step.versions);
    const std::vector<std::string> kept = keeper.TakeKeptUrls();
    // A new start adds a version but no URL: in the second step the versions go from 1 to 2 while
    // this list stays empty.
    EXPECT_EQ(kept.size(), step.changed ? 1u : 0u);
  }
  // The queue holds a bare pointer to the keeper, so it is detached while both still exist.
  queue.KeepVersions(nullptr);
}

// The first check under new rules compares the page's part with the same part of its
// latest kept version: a change of the page that came with the new rules is not lost, and
// a page whose part stayed as it was is no change. Without a kept version it is no change.
TEST_F(WatchedPartTest, APartThatChangedAsItsRulesDidIsAChange) {
  const auto page = [](const char* ad, const char* news, const char* visitors) {
    return Html(std::string("<p id=ad>") + ad + "</p><div id=news><p>" + news +
                "</p><p>Visitors: " + visitors + "</p></div>");
  };
  WatchRules without_counter = Css("#news");
  without_counter.ignore_patterns = {"^Visitors"};
  WatchRules three_words = Css("#news");
  three_words.min_words = 3;
  struct Case {
    const char* name;
    WatchRules before;
    WatchRules after;
    std::string first;
    std::string second;
    bool kept_before;  // the first check's text went into the history
    bool changed;
  };
  const std::string kFair = page("Lamps", "Fair on Sunday", "1041");
  // After a moved selector the old signature says nothing about the new part; only the kept
  // version does. From #ad to #news, "Fair cancelled" is a change, but from #news to #ad the
  // edited news no longer counts. "Monday, bring cake" brings three new words and so just meets
  // the least.
  const Case cases[] = {
      {"rules set, the part changed",
       {},
       Css("#news"),
       kFair,
       page("Lamps", "Fair on Monday", "1041"),
       true,
       true},
      {"rules set, the rest changed",
       {},
       Css("#news"),
       kFair,
       page("Desks", "Fair on Sunday", "1041"),
       true,
       false},
      {"rules set, nothing kept before",
       {},
       Css("#news"),
       kFair,
       page("Lamps", "Fair on Monday", "1041"),
       false,
       false},
      {"selector moved, the new part changed", Css("#ad"), Css("#news"), kFair,
       page("Lamps", "Fair cancelled", "1041"), true, true},
      {"selector moved, nothing changed", Css("#ad"), Css("#news"), kFair, kFair, true, false},
      {"selector moved, the old part changed", Css("#news"), Css("#ad"), kFair,
       page("Lamps", "Fair on Monday", "1041"), true, false},
      {"counter ignored, the news changed", Css("#news"), without_counter, kFair,
       page("Lamps", "Fair off", "1042"), true, true},
      {"counter ignored, the counter changed", Css("#news"), without_counter, kFair,
       page("Lamps", "Fair on Sunday", "1042"), true, false},
      {"fewer words changed than the least",
       {},
       three_words,
       kFair,
       page("Lamps", "Fair on Monday", "1041"),
       true,
       false},
      {"as many words as the least",
       {},
       three_words,
       kFair,
       page("Lamps", "Fair on Monday, bring cake", "1041"),
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store, because all of them use the same URL and versions from an
    // earlier case would spoil the counts.
    test::TempDir dir;
    history::OpenResult opened = history::VersionStore::Open(dir.File("history.sqlite"));
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    history::VersionStore& store = *opened.store;
    std::vector<std::unique_ptr<PageRecord>> pages;
    pages.push_back(std::make_unique<PageRecord>());
    PageRecord& record = *pages.back();
    record.url = server_.Url("/p");
    platform::QueuedUiThread ui;
    struct : ScanDocument {
      void SetModifiedFlag(bool) override {}
    } document;
    VersionKeeper keeper(&store);
    keeper.NoteKeptUrls();
    ScanQueue queue(&ui);
    queue.WatchRulesFrom(&store);

    platform::SetNowForTesting(1000);
    ASSERT_TRUE(store.SetRules(record.url, compare::SerializeRules(c.before)));
    server_.SetResponse("/p", c.first);
    // Without the keeper the first check still sets the signature but leaves no version, so the
    // second has nothing to compare the new part with.
    if (c.kept_before) queue.KeepVersions(&keeper);
    test::ScanUntilIdle(ui, queue, document, pages);
    keeper.Flush();
    ASSERT_EQ(store.Versions(record.url).size(), c.kept_before ? 1u : 0u);
    // Empties the list of the first check's URL, so that the count after the second check tells of
    // that check alone.
    keeper.TakeKeptUrls();

    platform::SetNowForTesting(2000);
    queue.KeepVersions(&keeper);
    ASSERT_TRUE(store.SetRules(record.url, compare::SerializeRules(c.after)));
    queue.RulesChanged();
    server_.SetResponse("/p", c.second);
    record.changed = 0;
    test::ScanUntilIdle(ui, queue, document, pages);
    EXPECT_EQ(record.unavailable_reason, UnavailableReason::kNone);
    EXPECT_EQ(record.changed, c.changed ? 1 : 0);
    EXPECT_EQ(record.last_updated, c.changed ? 2000 : 1000);
    EXPECT_TRUE(compare::SignatureFits(record.signature, c.after));
    keeper.Flush();
    // The text is kept either way, as a change or as the new rules' start, unless it is
    // the kept one.
    const std::size_t versions = !c.kept_before ? 1 : c.first == c.second ? 1 : 2;
    // When "Sunday" was kept and "Monday" follows, there are two versions, even where the edit is
    // too small to be a change; an identical second text leaves one, and so does a first text that
    // was not kept.
    EXPECT_EQ(store.Versions(record.url).size(), versions);
    EXPECT_EQ(keeper.TakeKeptUrls().size(), c.changed ? 1u : 0u);

    // The next check judges against that signature, and finds nothing new.
    platform::SetNowForTesting(3000);
    record.changed = 0;
    test::ScanUntilIdle(ui, queue, document, pages);
    EXPECT_EQ(record.changed, 0);
    queue.KeepVersions(nullptr);
  }
}

// While the store with the rules is still being opened, a check waits for it on its worker
// rather than judge its page whole; a stop ends the wait, the page unjudged.
TEST_F(WatchedPartTest, ACheckWaitsForTheRulesOnTheirWay) {
  test::TempDir dir;
  history::OpenResult opened = history::VersionStore::Open(dir.File("history.sqlite"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  const std::string response = Html("<p>ad 7</p><div id=news>Fair</div>");
  server_.SetResponse("/a", response);
  std::vector<std::unique_ptr<PageRecord>> pages;
  pages.push_back(std::make_unique<PageRecord>());
  pages.back()->url = server_.Url("/a");
  ASSERT_TRUE(opened.store->SetRules(pages[0]->url, compare::SerializeRules(Css("#news"))));
  platform::QueuedUiThread ui;
  struct : ScanDocument {
    void SetModifiedFlag(bool) override {}
  } document;
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "given the store" : "stopped");
    // Both runs share this page, so the signature of the first must go: otherwise the stopped run
    // could not show that its page was left unjudged.
    pages[0]->signature.clear();
    const std::size_t requests = server_.Requests().size();
    ScanQueue queue(&ui);
    // Must come before QueueScan. A worker that started without it would not know that rules are
    // on their way and would judge the page whole.
    queue.AwaitRules();
    queue.QueueScan(&document, pages[0].get());
    ASSERT_TRUE(test::WaitUntil([&] { return queue.RunningCount() == 1; }));
    // A worker that did not wait would have fetched the page by now.
    EXPECT_FALSE(server_.WaitForRequests(requests + 1, std::chrono::milliseconds(200)));
    if (!given) {
      queue.StopAllScans();
      EXPECT_EQ(pages[0]->signature, "");
      continue;
    }
    // Handing over the store is what ends the worker's wait. The page is in the queue already, so
    // the call below has nothing to queue and only waits for the queue to go idle.
    queue.WatchRulesFrom(opened.store.get());
    test::ScanUntilIdle(ui, queue, document, std::vector<std::unique_ptr<PageRecord>>{});
    EXPECT_EQ(pages[0]->signature,
              compare::WatchedSignature(
                  compare::SelectText(response, "text/html", Css("#news")).text, Css("#news")));
  }
}

TEST_F(WatchedPartTest, AFetchNowShowsWhatTheRulesTake) {
  // One counter line stands outside the items and one inside. Only "Visitors: 13" can show up as
  // ignored, because patterns work on the selected text; the br puts it on a line of its own,
  // where ^ can match.
  server_.SetResponse("/p", Html("<div class=item>One</div><p>Visitors: 12</p>"
                                 "<div class=item>Two<br>Visitors: 13</div>"));
  WatchRules rules = Css(".item");
  rules.ignore_patterns = {"^Visitors"};
  const WatchedText found = FetchWatchedText(server_.Url("/p"), rules);
  ASSERT_TRUE(found.selected.ok) << found.selected.reason;
  EXPECT_EQ(found.selected.text, "One\nTwo\n");
  // Counts the elements the selector found, not the lines left after the ignore patterns.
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

  // Nothing listens on the unused port, so the fetch itself fails. The reason must then name the
  // connection and not a missing part, since no page was read to look for one.
  const WatchedText refused = FetchWatchedText(
      "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/", rules);
  EXPECT_FALSE(refused.selected.ok);
  EXPECT_EQ(refused.unavailable, UnavailableReason::kConnectionRefused);
  EXPECT_EQ(refused.selected.reason, "connection refused");
}

}  // namespace
}  // namespace pw
