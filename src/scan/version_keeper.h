#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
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
// Keep works out what changed on the calling thread (a scan worker) and hands the version
// to the keeper's own thread, which writes the versions waiting, many in one transaction,
// so that the workers never queue up behind the database. Rename and Forget go to the same
// thread, in the order of all the calls, so the UI thread never waits for the database
// either. Keep waits only while the versions not yet written hold kMaxWaitingBytes. The
// store must outlive the keeper, and the keeper its callers; its destructor writes what
// was handed to it.
class VersionKeeper {
 public:
  static constexpr std::size_t kMaxWaitingBytes = std::size_t{64} << 20;

  explicit VersionKeeper(history::VersionStore* store);
  ~VersionKeeper();
  VersionKeeper(const VersionKeeper&) = delete;
  VersionKeeper& operator=(const VersionKeeper&) = delete;

  history::VersionStore* store() const { return store_; }

  // Keeps `text` as the newest version of `url`, fetched at `fetched_at`, with its summary
  // against the newest one kept before. A text that is the same, byte for byte, as the
  // newest kept is not kept again. False without a store; a write that fails later leaves
  // its reason in the store's LastError.
  bool Keep(const std::string& url, platform::TimeValue fetched_at, const FetchedText& text);

  // From now on the URLs of the versions written are noted, for TakeKeptUrls. Any thread.
  void NoteKeptUrls();
  // The URLs noted since the last call, each once, in no order.
  std::vector<std::string> TakeKeptUrls();

  // The page at `old_url` now has `new_url`: its history follows it.
  void Rename(const std::string& old_url, const std::string& new_url);
  // The pages at `urls` left the list, which was saved without them: their history goes.
  void Forget(std::vector<std::string> urls);
  // Returns once everything handed to the keeper's thread before it is written.
  void Flush();

 private:
  // A version to write, or a call to make (in its place among them).
  struct Task {
    history::NewVersion version;
    std::function<void()> call;
  };
  void Post(Task task);
  void Run();
  // The versions at the front of the queue, up to a batch. Caller holds mutex_.
  std::vector<history::NewVersion> TakeBatch();
  void Write(const std::vector<history::NewVersion>& batch);

  history::VersionStore* const store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;         // Guarded by mutex_.
  std::size_t waiting_bytes_ = 0;  // of the versions in tasks_; guarded by mutex_
  bool busy_ = false;              // the thread is writing; guarded by mutex_
  // Guarded by mutex_: how many versions of each URL are handed over and not yet written.
  std::unordered_map<std::string, int> unwritten_;
  bool stop_ = false;   // Guarded by mutex_.
  std::thread thread_;  // started with the first task
  std::mutex kept_mutex_;
  bool note_kept_ = false;                // Guarded by kept_mutex_.
  std::unordered_set<std::string> kept_;  // Guarded by kept_mutex_.
};

}  // namespace pw
