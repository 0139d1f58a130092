#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "history/version_store.h"
#include "platform/clock.h"

namespace pw {

struct FetchedText;

// What changed from `before` (none for a page's first version) to `now`, in the words of
// their readable texts; no words for binary content. Any thread.
history::Summary SummarizeChange(const history::Version* before, const history::Version& now);

// Keeps the versions of pages that checks find in the page history, and carries the list's
// edits over to it. Without a store (it could not be opened) every call does nothing.
//
// Keep runs on the calling thread (a scan worker: it may wait for the store). Rename and
// Forget never wait: they go, in the order they were called, to the keeper's own thread,
// so the UI thread never waits for the database. The store must outlive the keeper, and
// the keeper its callers; its destructor finishes what was handed to its thread.
class VersionKeeper {
 public:
  explicit VersionKeeper(history::VersionStore* store);
  ~VersionKeeper();
  VersionKeeper(const VersionKeeper&) = delete;
  VersionKeeper& operator=(const VersionKeeper&) = delete;

  history::VersionStore* store() const { return store_; }

  // Keeps `text` as the newest version of `url`, fetched at `fetched_at`, with its summary
  // against the newest one kept before. A text that is the same, byte for byte, as the
  // newest kept is not kept again. False when the store refused it (its LastError says why).
  bool Keep(const std::string& url, platform::TimeValue fetched_at, const FetchedText& text);

  // From now on the URLs of the versions kept are noted, for TakeKeptUrls. Any thread.
  void NoteKeptUrls();
  // The URLs noted since the last call, each once, in no order.
  std::vector<std::string> TakeKeptUrls();

  // The page at `old_url` now has `new_url`: its history follows it.
  void Rename(const std::string& old_url, const std::string& new_url);
  // The pages at `urls` left the list, which was saved without them: their history goes.
  void Forget(std::vector<std::string> urls);
  // Returns once everything handed to the keeper's thread before it is done.
  void Flush();

 private:
  void Post(std::function<void()> task);
  void Run();

  history::VersionStore* const store_;
  std::mutex kept_mutex_;
  bool note_kept_ = false;                // Guarded by kept_mutex_.
  std::unordered_set<std::string> kept_;  // Guarded by kept_mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // Guarded by mutex_.
  bool busy_ = false;                        // a task runs; guarded by mutex_
  bool stop_ = false;                        // Guarded by mutex_.
  std::thread thread_;                       // started with the first task
};

}  // namespace pw
