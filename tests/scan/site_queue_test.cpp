/*
 * Checks how pages are grouped by site and in which order a queue hands them out while it limits
 * how many run per site. SiteOf turns an address into the text that names its site; the queue
 * tests skip that step and use one-letter sites. A page taken from the queue counts as running for
 * its site until Finished is called for that site, so the tests alternate between taking what is
 * free and finishing.
 */
#include "scan/site_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/page_record.h"
#include "scan/proxy.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The site is the lower-case host with its port, 80 or 443 when the address gives none, and
// without user name or IPv6 brackets. Pages fetched through a proxy share the proxy's own site, so
// two different hosts then count against one limit. An address with no host to connect to gives an
// empty text.
TEST(SiteOf, HostAndPortOrTheProxy) {
  const ProxySettings direct;
  const ProxySettings proxied("http://Proxy.Example:3128", "", "");
  const struct {
    const char* url;
    const ProxySettings& proxies;
    const char* site;
  } cases[] = {
      {"http://Example.COM/a", direct, "example.com:80"},
      {"http://example.com:80/b?x", direct, "example.com:80"},
      {"https://example.com/", direct, "example.com:443"},
      {"http://example.com:8080/", direct, "example.com:8080"},
      {"http://user:pw@example.com/", direct, "example.com:80"},
      {"http://[::1]:81/", direct, "::1:81"},
      {"http://example.com/", proxied, "proxy proxy.example:3128"},
      {"http://other.example/", proxied, "proxy proxy.example:3128"},
      {"http://127.0.0.2:81/", proxied, "127.0.0.2:81"},  // this computer: never proxied
      {"mailto:someone@example.com", direct, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(SiteOf(c.url, c.proxies), c.site);
  }
}

// Pages by name, each queued for the site its name starts with ("a1" for site "a").
class SiteQueueTest : public ::testing::Test {
 protected:
  void Add(const std::string& name, bool first = false) {
    // The queue holds this pointer. A std::map does not move its elements when others are added,
    // so the pointer stays good, and adding the same name again passes the same page.
    queue_.Add(&pages_[name], queue_.Site(name.substr(0, 1)), first);
    names_[&pages_[name]] = name;
  }
  // Takes pages until none is free; their names in order.
  std::vector<std::string> TakeFree() {
    std::vector<std::string> taken;
    SiteQueue::SiteId site = 0;
    while (PageRecord* page = queue_.Take(&site)) taken.push_back(names_[page]);
    return taken;
  }
  void Finish(const std::string& site) { queue_.Finished(queue_.Site(site)); }

  std::map<std::string, PageRecord> pages_;
  // The way back from a page pointer to its name, for comparing results.
  std::map<const PageRecord*, std::string> names_;
  SiteQueue queue_;
};

TEST_F(SiteQueueTest, ABusySiteWaitsWhileOthersGoAheadInOrder) {
  for (const char* name : {"a1", "a2", "a3", "b1", "a4", "c1", "b2"}) Add(name);
  // With no limit set, two pages per site may run: a3 and a4 are passed over, while b1, c1 and b2
  // behind them go ahead.
  EXPECT_THAT(TakeFree(), ElementsAre("a1", "a2", "b1", "c1", "b2"));
  EXPECT_EQ(queue_.Running(queue_.Site("a")), 2);
  EXPECT_EQ(queue_.size(), 2u);
  Finish("b");  // b has nothing left: a still waits for one of its own
  EXPECT_THAT(TakeFree(), ElementsAre());
  Finish("a");
  EXPECT_THAT(TakeFree(), ElementsAre("a3"));
  Add("b3");
  Finish("a");
  // a4 gets the place just freed, and b3 fits because b1 has finished and b2 alone is running.
  EXPECT_THAT(TakeFree(), ElementsAre("a4", "b3"));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(SiteQueueTest, PagesQueuedFirstGoAheadOfTheRestInTheirOwnOrder) {
  queue_.SetPerSiteLimit(1);
  for (const char* name : {"a1", "b1", "c1"}) Add(name);
  EXPECT_THAT(TakeFree(), ElementsAre("a1", "b1", "c1"));
  for (const char* name : {"a2", "b2", "c2"}) Add(name);
  Add("c3", true);
  Add("b3", true);
  Add("a2", true);  // already waiting: it moves up
  for (const char* site : {"a", "b", "c"}) Finish(site);
  EXPECT_THAT(TakeFree(), ElementsAre("c3", "b3", "a2"));
  for (const char* site : {"a", "b", "c"}) Finish(site);
  // Nothing comes from a: its a2 was moved, not queued twice.
  EXPECT_THAT(TakeFree(), ElementsAre("b2", "c2"));
}

TEST_F(SiteQueueTest, RemovedPagesAreNeverTaken) {
  for (const char* name : {"a1", "a2", "a3", "b1", "b2"}) Add(name);
  EXPECT_TRUE(queue_.Remove(&pages_["a1"]));
  EXPECT_TRUE(queue_.Remove(&pages_["b1"]));
  EXPECT_FALSE(queue_.Remove(&pages_["b1"]));
  EXPECT_FALSE(queue_.Contains(&pages_["a1"]));
  EXPECT_EQ(queue_.size(), 3u);
  // The removed a1 never ran, so it takes no place and both a2 and a3 fit within the limit of two.
  EXPECT_THAT(TakeFree(), ElementsAre("a2", "a3", "b2"));
  // Taken again after it left: a new place at the end.
  Add("a1");
  Finish("a");
  EXPECT_THAT(TakeFree(), ElementsAre("a1"));
}

TEST_F(SiteQueueTest, RaisingTheLimitLetsWaitingPagesGo) {
  queue_.SetPerSiteLimit(1);
  for (const char* name : {"a1", "a2", "a3", "a4", "b1"}) Add(name);
  EXPECT_THAT(TakeFree(), ElementsAre("a1", "b1"));
  queue_.SetPerSiteLimit(3);
  // One of a's pages is running already, so a limit of three frees two places and a4 stays behind.
  EXPECT_THAT(TakeFree(), ElementsAre("a2", "a3"));
  queue_.SetPerSiteLimit(0);  // brought up to one
  EXPECT_EQ(queue_.per_site_limit(), 1);
}

TEST_F(SiteQueueTest, TakeAllEmptiesTheQueueInOrderAndKeepsTheRunningCounts) {
  for (const char* name : {"a1", "a2", "a3", "b1", "b2"}) Add(name);
  Add("b3", true);
  queue_.Remove(&pages_["a3"]);
  EXPECT_THAT(TakeFree(), ElementsAre("b3", "a1", "a2", "b1"));
  Add("a4");
  Add("a5", true);
  std::vector<std::string> all;
  for (PageRecord* page : queue_.TakeAll()) all.push_back(names_[page]);
  // a5 was queued first, b2 was held back by the limit, and a4 came last. The limit plays no part
  // here.
  EXPECT_THAT(all, ElementsAreArray({"a5", "b2", "a4"}));
  EXPECT_TRUE(queue_.empty());
  EXPECT_EQ(queue_.Running(queue_.Site("a")), 2);
  Add("a6");
  Finish("a");
  // Site a went from two running to one. Had TakeAll counted its pages as running, a6 would still
  // have to wait.
  EXPECT_THAT(TakeFree(), ElementsAre("a6"));
}

TEST_F(SiteQueueTest, AWaitKeepsItsLatestMoment) {
  const SiteQueue::SiteId site = queue_.Site("a");
  EXPECT_EQ(queue_.WaitUntil(site), 0);
  queue_.SetWaitUntil(site, 500);
  // An earlier moment must not shorten a wait that is already set.
  queue_.SetWaitUntil(site, 300);
  EXPECT_EQ(queue_.WaitUntil(site), 500);
  EXPECT_EQ(queue_.WaitUntil(queue_.Site("b")), 0);
  EXPECT_EQ(queue_.Site("a"), site);
}

}  // namespace
}  // namespace pw
