#pragma once

#include <atomic>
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

// What changed from `before` to `now`, in the words of their readable texts; nothing for
// a page's first version (no `before`) and for binary content. Any thread.
history::Summary SummarizeChange(const history::Version* before, const history::Version& now);

// Keeps the versions of pages that checks find in the page history, and carries the list's
// edits over to it. Without a store (it could not be opened) every call does nothing.
//
// Keep hands the text over and returns: what changed against the version before is worked
// out by a few threads of the keeper's own, and one more writes the versions, many in one
// transaction, in the order they were handed over. A scan worker so goes on to its next
// page at once, and never queues up behind the database. Rename and Forget take their
// place in the same order, so the UI thread never waits for the database either. Keep
// waits only while the versions not yet written hold kMaxWaitingBytes, or while a version
// of the same URL is on its way (it is written first, to be compared with). The store
// must outlive the keeper, and the keeper its callers; its destructor writes everything
// that was handed to it.
//
// A keeper may start before its store, while the store is opened elsewhere: what it is
// handed meanwhile waits, in its order, until SetStore gives the store (and is then written)
// or says there is none (and is dropped).
class VersionKeeper {
 public:
  static constexpr std::size_t kMaxWaitingBytes = std::size_t{64} << 20;
  static constexpr int kSummaryThreads = 4;

  explicit VersionKeeper(history::VersionStore* store);
  // A keeper whose store is still to come, through SetStore.
  struct StoreToCome {};
  explicit VersionKeeper(StoreToCome);
  ~VersionKeeper();
  VersionKeeper(const VersionKeeper&) = delete;
  VersionKeeper& operator=(const VersionKeeper&) = delete;

  // The store; null while it is still to come, and when there is none.
  history::VersionStore* store() const { return store_.load(); }
  // The store that was to come, or null when it could not be opened. Once only; any thread.
  void SetStore(history::VersionStore* store);

  // Keeps `text` as the newest version of `url`, fetched at `fetched_at`, with its summary
  // against the newest one kept before. A text that is the same, byte for byte, as the
  // newest kept is not kept again. False without a store (one still to come takes it); a
  // write that fails later leaves its reason in the store's LastError. The text is taken
  // over, not copied, when it is moved in. Any thread.
  bool Keep(const std::string& url, platform::TimeValue fetched_at, FetchedText text);

  // From now on the URLs of the versions written are noted, for TakeKeptUrls: those of
  // changes, not of new starts under new rules (FetchedText::new_start). Any thread.
  void NoteKeptUrls();
  // The URLs noted since the last call, each once, in no order.
  std::vector<std::string> TakeKeptUrls();

  // What one write changed in the history, for a window that shows it.
  struct Written {
    std::vector<std::string> urls;  // whose versions were kept, forgotten or moved
    std::string renamed_to;         // a URL edit: the history of urls[0] is this URL's now
  };
  // `listener` hears of each write once the store holds it, on the thread that wrote it; it
  // must be quick and must not call the keeper. Once this returns the listener before it
  // is never called again; an empty function hears nothing. Any thread.
  void OnWritten(std::function<void(const Written&)> listener);

  // The page at `old_url` now has `new_url`: its history follows it.
  void Rename(const std::string& old_url, const std::string& new_url);
  // The pages at `urls` left the list, which was saved without them: their history goes.
  void Forget(std::vector<std::string> urls);
  // The store takes new limits (removing what they no longer allow), in its place among
  // the writes.
  void SetLimits(history::Limits limits);
  // Returns once everything handed over before it is written.
  void Flush();

 private:
  // A version to write (once its summary is `ready`; `skip` when it is the text kept
  // already), or a call to make, in its place among them. Until `ready` only the thread
  // that works the summary out touches the version, its summary and `skip`.
  struct Task {
    history::NewVersion version;
    std::function<void()> call;
    Written written;  // of the call, for the listener
    bool skip = false;
    bool noted = true;   // for TakeKeptUrls: not a new start, which found no change
    bool ready = false;  // Guarded by mutex_.
  };
  // Queues the task, and has it done: by the threads, or here when none could be started.
  void Post(std::shared_ptr<Task> task, std::unique_lock<std::mutex>& lock);
  // Does every task here, in order, for want of threads. Caller holds mutex_ in `lock`.
  void RunHere(std::unique_lock<std::mutex>& lock);
  bool StartThreads();  // caller holds mutex_
  void Summarize();     // a summary thread
  void Run();           // the writing thread
  // The ready tasks at the front: versions up to a batch, or one call. Caller holds mutex_.
  std::vector<std::shared_ptr<Task>> TakeReady();
  void Done(const std::vector<std::shared_ptr<Task>>& tasks);  // after writing them
  // Works out the task's summary, or that it is to be skipped. No lock held.
  void Prepare(Task& task) const;

  std::atomic<history::VersionStore*> store_;
  std::atomic<bool> store_known_;  // set (under mutex_) once the store is given, or none
  std::mutex mutex_;
  std::condition_variable work_;       // for the writing thread: a ready front, or the end
  std::condition_variable summarize_;  // for the summary threads
  std::condition_variable done_;       // for the callers: writes done, room made
  // Guarded by mutex_: every task in order, and those whose summary is still to be done.
  std::deque<std::shared_ptr<Task>> tasks_;
  std::deque<std::shared_ptr<Task>> to_summarize_;
  std::size_t waiting_bytes_ = 0;  // of the versions in tasks_; guarded by mutex_
  bool busy_ = false;              // the writing thread is writing; guarded by mutex_
  // Guarded by mutex_: the summaries of every version waiting are wanted now (a batch is to
  // be written), and the writing thread waits for its front's.
  bool summarize_now_ = false;
  bool writer_waits_ = false;
  // Guarded by mutex_: how many versions of each URL are handed over and not yet written.
  std::unordered_map<std::string, int> unwritten_;
  bool stop_ = false;     // Guarded by mutex_.
  int flushing_ = 0;      // callers waiting for the writes; guarded by mutex_
  bool started_ = false;  // the threads; guarded by mutex_
  std::thread writer_;
  std::vector<std::thread> summarizers_;
  std::mutex kept_mutex_;
  bool note_kept_ = false;                       // Guarded by kept_mutex_.
  std::unordered_set<std::string> kept_;         // Guarded by kept_mutex_.
  std::function<void(const Written&)> written_;  // Guarded by kept_mutex_.
};

}  // namespace pw
