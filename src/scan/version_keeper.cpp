#include "scan/version_keeper.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "compare/difference.h"
#include "compare/readable_text.h"
#include "scan/page_check.h"

namespace pw {

history::Summary SummarizeChange(const history::Version* before, const history::Version& now) {
  history::Summary summary;
  // A first version changed nothing: there is nothing to count (nor to read, which spares
  // the scan of a new list the parse of every page).
  if (before == nullptr) return summary;
  const compare::PageText new_text = compare::ReadableText(now.body, now.content_type);
  const compare::PageText old_text = compare::ReadableText(before->body, before->content_type);
  if (new_text.binary || old_text.binary) return summary;
  // No context lines: only the counts and the first added words are kept.
  const compare::Difference difference = compare::Compare(old_text.text, new_text.text, 0);
  summary.words_added = difference.words_added;
  summary.words_removed = difference.words_removed;
  summary.first_added_words = difference.first_added_words;
  return summary;
}

namespace {

// The most versions one transaction writes: enough to spare the commits of many, few enough
// that a batch never holds the database long.
constexpr std::size_t kBatchVersions = 500;
// How long the writes wait for more versions to join a batch: a commit costs about what a
// hundred small versions do.
constexpr std::chrono::milliseconds kBatchDelay{50};
// How many versions a summary thread takes at once. A scan hands texts over one by one, a
// few every millisecond: woken for each, the threads spent more on their wake-ups than on
// the summaries of new pages. They are woken once this many wait, or when a batch is to be
// written.
constexpr std::size_t kSummaryChunk = 32;

}  // namespace

VersionKeeper::VersionKeeper(history::VersionStore* store) : store_(store), store_known_(true) {}

VersionKeeper::VersionKeeper(StoreToCome) : store_(nullptr), store_known_(false) {}

void VersionKeeper::SetStore(history::VersionStore* store) {
  std::unique_lock lock(mutex_);
  if (store_known_) return;
  store_.store(store);
  store_known_ = true;
  done_.notify_all();  // callers waiting for room, or for a URL's version on its way
  if (store == nullptr) {
    // Nowhere to keep them: what waited goes, as it would have at once.
    tasks_.clear();
    to_summarize_.clear();
    unwritten_.clear();
    waiting_bytes_ = 0;
    return;
  }
  if (tasks_.empty() || StartThreads()) return;
  RunHere(lock);
}

VersionKeeper::~VersionKeeper() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    summarize_.notify_all();
    work_.notify_all();
  }
  // The summaries first: the writes wait for them.
  for (std::thread& thread : summarizers_) thread.join();
  if (writer_.joinable()) writer_.join();
}

bool VersionKeeper::Keep(const std::string& url, platform::TimeValue fetched_at, FetchedText text) {
  if (store_known_ && store_ == nullptr) return false;
  auto task = std::make_shared<Task>();
  task->version.url = url;
  task->noted = !text.new_start;
  history::Version& version = task->version.version;
  version.fetched_at = fetched_at;
  version.status_line = std::move(text.status_line);
  version.content_type = std::move(text.content_type);
  version.body = std::move(text.body);
  std::unique_lock lock(mutex_);
  // A long backlog of big texts waits for the writes, rather than take the memory.
  // (Without threads the work is done here, and nothing waits.)
  done_.wait(lock,
             [this] { return waiting_bytes_ < kMaxWaitingBytes || (!started_ && store_known_); });
  if (unwritten_.contains(url)) {
    // The version before is compared with as it is stored: the one on its way goes first.
    ++flushing_;
    work_.notify_all();
    done_.wait(lock, [&] { return !unwritten_.contains(url); });
    --flushing_;
  }
  if (store_known_ && store_ == nullptr) return false;  // none came while this waited
  Post(std::move(task), lock);
  return true;
}

void VersionKeeper::NoteKeptUrls() {
  std::lock_guard lock(kept_mutex_);
  note_kept_ = true;
}

std::vector<std::string> VersionKeeper::TakeKeptUrls() {
  std::lock_guard lock(kept_mutex_);
  std::vector<std::string> urls(kept_.begin(), kept_.end());
  kept_.clear();
  return urls;
}

void VersionKeeper::OnWritten(std::function<void(const Written&)> listener) {
  std::lock_guard lock(kept_mutex_);
  written_ = std::move(listener);
}

void VersionKeeper::Rename(const std::string& old_url, const std::string& new_url) {
  if ((store_known_ && store_ == nullptr) || old_url == new_url) return;
  auto task = std::make_shared<Task>();
  task->call = [this, old_url, new_url] { store_.load()->Rename(old_url, new_url); };
  task->written = {{old_url}, new_url};
  std::unique_lock lock(mutex_);
  Post(std::move(task), lock);
}

void VersionKeeper::Forget(std::vector<std::string> urls) {
  if ((store_known_ && store_ == nullptr) || urls.empty()) return;
  auto task = std::make_shared<Task>();
  task->written.urls = urls;
  task->call = [this, urls = std::move(urls)] { store_.load()->Forget(urls); };
  std::unique_lock lock(mutex_);
  Post(std::move(task), lock);
}

void VersionKeeper::SetLimits(history::Limits limits) {
  if (store_known_ && store_ == nullptr) return;
  auto task = std::make_shared<Task>();
  task->call = [this, limits] { store_.load()->SetLimits(limits); };
  std::unique_lock lock(mutex_);
  Post(std::move(task), lock);
}

void VersionKeeper::Flush() {
  std::unique_lock lock(mutex_);
  ++flushing_;  // a batch being gathered goes at once
  work_.notify_all();
  done_.wait(lock, [this] { return tasks_.empty() && !busy_; });
  --flushing_;
}

void VersionKeeper::Post(std::shared_ptr<Task> task, std::unique_lock<std::mutex>& lock) {
  if (store_known_ && store_ == nullptr) return;  // the store to come did not
  const bool call = static_cast<bool>(task->call);
  if (call) {
    task->ready = true;
  } else {
    waiting_bytes_ += task->version.version.body.size();
    ++unwritten_[task->version.url];
    to_summarize_.push_back(task);
    if (to_summarize_.size() % kSummaryChunk == 0) summarize_.notify_one();
  }
  tasks_.push_back(std::move(task));
  if (!store_known_) return;  // done once the store comes
  if (call || tasks_.size() == 1) work_.notify_one();
  if (started_ || StartThreads()) return;
  RunHere(lock);
}

void VersionKeeper::RunHere(std::unique_lock<std::mutex>& lock) {
  // No thread to be had: the work is done here rather than never.
  while (!tasks_.empty()) {
    std::shared_ptr<Task> front = tasks_.front();
    tasks_.pop_front();
    std::erase(to_summarize_, front);
    if (!front->call) waiting_bytes_ -= front->version.version.body.size();
    lock.unlock();
    if (front->call) {
      front->call();
    } else {
      Prepare(*front);
    }
    Done({front});
    lock.lock();
  }
}

bool VersionKeeper::StartThreads() {
  try {
    writer_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  started_ = true;
  // Without any of these the writing thread works the summaries out itself.
  for (int i = 0; i < kSummaryThreads; ++i) {
    try {
      summarizers_.emplace_back([this] { Summarize(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  return true;
}

void VersionKeeper::Prepare(Task& task) const {
  const history::Version& version = task.version.version;
  const std::optional<history::Version> before = store_.load()->Latest(task.version.url);
  // A Last-modified line that moved on over the same text is no new version.
  task.skip =
      before && before->body == version.body && before->content_type == version.content_type;
  if (!task.skip) task.version.summary = SummarizeChange(before ? &*before : nullptr, version);
}

void VersionKeeper::Summarize() {
  std::unique_lock lock(mutex_);
  std::vector<std::shared_ptr<Task>> chunk;
  for (;;) {
    summarize_.wait(lock, [this] {
      return stop_ ||
             (!to_summarize_.empty() && (summarize_now_ || to_summarize_.size() >= kSummaryChunk));
    });
    if (to_summarize_.empty()) return;  // stopping, and nothing left to do
    chunk.clear();
    while (!to_summarize_.empty() && chunk.size() < kSummaryChunk) {
      chunk.push_back(std::move(to_summarize_.front()));
      to_summarize_.pop_front();
    }
    if (to_summarize_.empty()) {
      summarize_now_ = false;
    } else if (summarize_now_ || to_summarize_.size() >= kSummaryChunk) {
      summarize_.notify_one();  // another thread takes the next chunk meanwhile
    }
    lock.unlock();
    for (const auto& task : chunk) Prepare(*task);  // no other thread touches them until ready
    lock.lock();
    for (const auto& task : chunk) task->ready = true;
    if (writer_waits_) work_.notify_one();
  }
}

std::vector<std::shared_ptr<VersionKeeper::Task>> VersionKeeper::TakeReady() {
  std::vector<std::shared_ptr<Task>> taken;
  if (tasks_.front()->call) {
    taken.push_back(tasks_.front());
    tasks_.pop_front();
    return taken;
  }
  while (!tasks_.empty() && !tasks_.front()->call && tasks_.front()->ready &&
         taken.size() < kBatchVersions) {
    waiting_bytes_ -= tasks_.front()->version.version.body.size();
    taken.push_back(tasks_.front());
    tasks_.pop_front();
  }
  return taken;
}

void VersionKeeper::Done(const std::vector<std::shared_ptr<Task>>& tasks) {
  std::vector<history::NewVersion> batch;
  std::vector<std::string> urls;   // of every version among them, written or skipped
  std::vector<std::string> noted;  // of those written that TakeKeptUrls gives
  for (const auto& task : tasks) {
    if (task->call) {
      std::lock_guard lock(kept_mutex_);
      if (written_) written_(task->written);
      continue;
    }
    urls.push_back(task->version.url);
    if (task->skip) continue;
    if (task->noted) noted.push_back(task->version.url);
    batch.push_back(std::move(task->version));
  }
  const bool written = !batch.empty() && store_.load()->AddAll(batch);
  {
    std::lock_guard lock(mutex_);
    for (const std::string& url : urls) {
      const auto found = unwritten_.find(url);
      if (found != unwritten_.end() && --found->second == 0) unwritten_.erase(found);
    }
    done_.notify_all();
  }
  if (!written) return;
  std::lock_guard lock(kept_mutex_);
  if (written_) {
    Written kept;
    kept.urls.reserve(batch.size());
    for (const history::NewVersion& version : batch) kept.urls.push_back(version.url);
    written_(kept);
  }
  if (!note_kept_) return;
  for (std::string& url : noted) kept_.insert(std::move(url));
}

void VersionKeeper::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left to do
    if (!tasks_.front()->call) {
      work_.wait_for(lock, kBatchDelay, [this] {
        return stop_ || flushing_ > 0 || tasks_.size() >= kBatchVersions ||
               waiting_bytes_ >= kMaxWaitingBytes || tasks_.back()->call;
      });
    }
    if (!tasks_.front()->ready) {
      if (summarizers_.empty()) {
        // No summary thread: the front's summary is worked out here.
        std::shared_ptr<Task> front = tasks_.front();
        std::erase(to_summarize_, front);
        lock.unlock();
        Prepare(*front);
        lock.lock();
        front->ready = true;
      } else {
        // The batch is complete: what it still lacks is summarized at once.
        summarize_now_ = !to_summarize_.empty();
        if (summarize_now_) summarize_.notify_all();
        writer_waits_ = true;
        work_.wait(lock, [this] { return tasks_.front()->ready; });
        writer_waits_ = false;
      }
    }
    const std::vector<std::shared_ptr<Task>> taken = TakeReady();
    busy_ = true;
    done_.notify_all();  // room for the versions that waited
    lock.unlock();
    if (taken.front()->call) {
      taken.front()->call();
    }
    Done(taken);
    lock.lock();
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace pw
