/*
 * Hands out waiting pages in the order they were queued while holding each site to its limit. The
 * map order_ decides which pages wait; the lists in sites_ may still hold old entries, told apart
 * by an order number the map no longer has. Add, Take, Finished and SetPerSiteLimit bring ready_
 * up to date through Refresh, while Remove leaves it alone and Take corrects an outdated key when
 * it meets one. Each page taken needs one later Finished, or its site keeps a connection occupied.
 */
#include "scan/site_queue.h"

#include <algorithm>
#include <cctype>

#include "scan/http_address.h"
#include "scan/proxy.h"

namespace pw {

std::string SiteOf(std::string_view url, const ProxySettings& proxies) {
  HttpAddress address;
  if (!ParseHttpAddress(url, &address)) return {};
  if (const ProxyServer* proxy = proxies.ProxyFor(address)) {
    // The prefix keeps a proxy apart from a site reached directly at the same host and port. All
    // pages behind one proxy share its key, and so its limit.
    std::string key = "proxy " + proxy->host + ":" + std::to_string(proxy->port);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
  }
  std::string key = address.host + ":" + std::to_string(address.port);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

SiteQueue::SiteId SiteQueue::Site(const std::string& key) {
  // The number is the index into sites_, so a new key must get its state in the same call.
  const auto [it, added] = ids_.try_emplace(key, static_cast<SiteId>(sites_.size()));
  if (added) sites_.emplace_back();
  return it->second;
}

void SiteQueue::SetPerSiteLimit(int limit) {
  // With a limit of 0 no site could ever be listed in ready_.
  per_site_limit_ = std::max(1, limit);
  for (SiteId id = 0; id < sites_.size(); ++id) Refresh(id);
}

void SiteQueue::Add(PageRecord* page, SiteId site, bool first) {
  const std::int64_t order = first ? next_first_++ : next_rest_++;
  order_[page] = order;  // a place it had before is given up
  SiteState& state = sites_[site];
  (first ? state.first : state.rest).push_back(Entry{order, page});
  if (state.ready && order < state.ready_order) {
    ready_.erase({state.ready_order, site});
    state.ready = false;
  }
  Refresh(site);
}

bool SiteQueue::Remove(const PageRecord* page) { return order_.erase(page) != 0; }

const SiteQueue::Entry* SiteQueue::Front(SiteState& site) {
  for (std::deque<Entry>* list : {&site.first, &site.rest}) {
    while (!list->empty()) {
      const Entry& entry = list->front();
      const auto found = order_.find(entry.page);
      // A page added as 3 and again as 8 leaves two entries; the map says 8, so the entry 3 is
      // dropped here.
      if (found != order_.end() && found->second == entry.order) return &entry;
      list->pop_front();
    }
  }
  return nullptr;
}

void SiteQueue::Refresh(SiteId id) {
  SiteState& site = sites_[id];
  // A site at its limit counts as having no front, which takes it off ready_ until Finished frees
  // a connection.
  const Entry* front = site.running < per_site_limit_ ? Front(site) : nullptr;
  if (front != nullptr && site.ready && site.ready_order == front->order) return;
  if (site.ready) {
    ready_.erase({site.ready_order, id});
    site.ready = false;
  }
  if (front == nullptr) return;
  site.ready = true;
  site.ready_order = front->order;
  ready_.insert({site.ready_order, id});
}

PageRecord* SiteQueue::Take(SiteId* site) {
  while (!ready_.empty()) {
    const SiteId id = ready_.begin()->second;
    SiteState& state = sites_[id];
    const Entry* front = Front(state);
    // If page 5 was removed and the site's next is 9, serving it under the old key would pass
    // another site's 7.
    if (front == nullptr || front->order != state.ready_order) {
      // Its first page went meanwhile: listed again by the page now first, or not at all.
      Refresh(id);
      continue;
    }
    // Copied out now, since pop_front below destroys the entry that `front` points to.
    PageRecord* page = front->page;
    order_.erase(page);
    (!state.first.empty() && front == &state.first.front() ? state.first : state.rest).pop_front();
    ++state.running;
    Refresh(id);
    *site = id;
    return page;
  }
  return nullptr;
}

void SiteQueue::Finished(SiteId site) {
  SiteState& state = sites_[site];
  if (state.running > 0) --state.running;
  Refresh(site);
}

std::vector<PageRecord*> SiteQueue::TakeAll() {
  std::vector<std::pair<std::int64_t, PageRecord*>> waiting;
  waiting.reserve(order_.size());
  for (SiteState& site : sites_) {
    for (std::deque<Entry>* list : {&site.first, &site.rest}) {
      for (const Entry& entry : *list) {
        const auto found = order_.find(entry.page);
        if (found != order_.end() && found->second == entry.order) {
          waiting.emplace_back(entry.order, entry.page);
        }
      }
      list->clear();
    }
    site.ready = false;
  }
  // Merges the sites' lists into one queueing order. Order numbers are unique, and those of pages
  // queued first are negative, so these lead.
  std::sort(waiting.begin(), waiting.end());
  order_.clear();
  ready_.clear();
  std::vector<PageRecord*> pages;
  pages.reserve(waiting.size());
  for (const auto& entry : waiting) pages.push_back(entry.second);
  return pages;
}

void SiteQueue::SetWaitUntil(SiteId site, platform::TimeValue until) {
  // Only recorded here: Take does not look at it.
  sites_[site].wait_until = std::max(sites_[site].wait_until, until);
}

}  // namespace pw
