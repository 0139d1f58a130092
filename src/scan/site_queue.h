#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "scan/connection_limits.h"

namespace pw {

class PageRecord;
class ProxySettings;

// The site a check of `url` connects to: "host:port" (the host in lower case), or
// "proxy host:port" for the proxy that carries it. Empty for a URL that cannot be checked
// (its check connects nowhere).
std::string SiteOf(std::string_view url, const ProxySettings& proxies);

// The scan queue's waiting pages, kept by site in the order they were queued, with the
// count of each site's running pages. Take hands out the page queued first among the
// sites that have a connection free, in time that grows with the log of the number of
// sites, never with the number of waiting pages. Pages queued first (Scan Now) go before
// every other waiting page, in the order they were queued. A site that asked to wait keeps
// the moment until when, for the rest of the run. Not thread-safe: the scan queue's lock
// guards it.
class SiteQueue {
 public:
  using SiteId = std::uint32_t;

  SiteQueue() = default;
  SiteQueue(const SiteQueue&) = delete;
  SiteQueue& operator=(const SiteQueue&) = delete;

  // The site's number, the same for the same text for the queue's life.
  SiteId Site(const std::string& key);
  // How many pages of one site may run at once (at least 1); pages that wait for their
  // site go ahead at once when it is raised.
  void SetPerSiteLimit(int limit);
  int per_site_limit() const { return per_site_limit_; }

  // Appends the page to the waiting pages of `site`, or with `first` to those queued first.
  // A page already waiting moves to its new place.
  void Add(PageRecord* page, SiteId site, bool first);
  // Takes the page off the waiting pages; false when it was not waiting.
  bool Remove(const PageRecord* page);
  bool Contains(const PageRecord* page) const { return order_.contains(page); }
  // The first waiting page whose site runs fewer pages than the limit, counted as running
  // from now on; null when there is none. `site` receives its site.
  PageRecord* Take(SiteId* site);
  // A running page of `site` has ended.
  void Finished(SiteId site);
  // Every waiting page, taken off; the running counts stay.
  std::vector<PageRecord*> TakeAll();

  // The site asked to be left alone until `until` (a later moment than one it gave before
  // wins).
  void SetWaitUntil(SiteId site, platform::TimeValue until);
  // Until when the site asked to wait; 0 when it never did.
  platform::TimeValue WaitUntil(SiteId site) const { return sites_[site].wait_until; }

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  int Running(SiteId site) const { return sites_[site].running; }

 private:
  // A place in the waiting order. Places given up (the page was removed or moved) stay in
  // their site's list until they come to its front, where they are dropped.
  struct Entry {
    std::int64_t order;
    PageRecord* page;
  };
  struct SiteState {
    std::deque<Entry> first;  // queued first, in order
    std::deque<Entry> rest;
    int running = 0;
    bool ready = false;            // listed in ready_
    std::int64_t ready_order = 0;  // its key there
    platform::TimeValue wait_until = 0;
  };

  // The site's first live entry, dropping the places given up before it; null when none.
  const Entry* Front(SiteState& site);
  // Lists the site in ready_ when it has a waiting page and a free connection, and takes
  // it off otherwise; its key is its front page's order.
  void Refresh(SiteId id);

  std::vector<SiteState> sites_;
  std::unordered_map<std::string, SiteId> ids_;
  std::unordered_map<const PageRecord*, std::int64_t> order_;  // every waiting page's place
  std::set<std::pair<std::int64_t, SiteId>> ready_;            // by the order of the front page
  // Pages queued first count up from far below the others, so both stay in queueing order.
  std::int64_t next_first_ = std::int64_t{-1} << 62;
  std::int64_t next_rest_ = 0;
  int per_site_limit_ = ConnectionLimits::kDefaultPerSite;
};

}  // namespace pw
