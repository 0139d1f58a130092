#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include "history/version_store.h"
#include "platform/clock.h"

namespace pw {

class PageRecord;

// What the history says of each page's last change, for the list's tooltips, the enabling
// of What Changed and the notices: looked up in the store the first time a page is asked
// about and kept until the page has been checked again or its URL changes, so neither
// painting nor moving the selection reads the database more than once a page and check.
// Without a store every page has no versions. UI thread only; the store must outlive it.
class ChangeSummaries {
 public:
  struct Latest {
    int count = 0;                // versions kept
    history::VersionInfo newest;  // valid when count > 0
  };

  void SetStore(history::VersionStore* store);
  history::VersionStore* store() const { return store_; }

  // The page's versions as last looked up; takes the page's lock for a moment.
  const Latest& Of(PageRecord* page);
  // Drops what is kept of the page, as when it leaves the list.
  void Forget(const PageRecord* page);
  void ForgetAll() { cache_.clear(); }
  // Drops what is kept of the pages at these URLs, whose history was written: a check's
  // report can reach the view before the version it found is in the store.
  void ForgetUrls(const std::vector<std::string>& urls);

  // "+12 words, −3 words, Tue 14:05" for the newest version; empty without one.
  static QString TipText(const Latest& latest);
  // "+12 −3": the words a version added and removed.
  static QString CountsText(const history::Summary& summary);

 private:
  struct Entry {
    std::string url;
    platform::TimeValue last_attempt = 0;  // the check that the entry was read after
    Latest latest;
  };
  history::VersionStore* store_ = nullptr;
  std::unordered_map<const PageRecord*, Entry> cache_;
  Latest none_;
};

}  // namespace pw
