#include "scan/version_keeper.h"

#include <optional>
#include <system_error>
#include <utility>

#include "compare/difference.h"
#include "compare/readable_text.h"
#include "scan/page_check.h"

namespace pw {

history::Summary SummarizeChange(const history::Version* before, const history::Version& now) {
  const compare::PageText new_text = compare::ReadableText(now.body, now.content_type);
  compare::PageText old_text;
  if (before != nullptr) old_text = compare::ReadableText(before->body, before->content_type);
  history::Summary summary;
  if (new_text.binary || old_text.binary) return summary;
  // No context lines: only the counts and the first added words are kept.
  const compare::Difference difference = compare::Compare(old_text.text, new_text.text, 0);
  summary.words_added = difference.words_added;
  summary.words_removed = difference.words_removed;
  summary.first_added_words = difference.first_added_words;
  return summary;
}

namespace {

// The most versions one transaction writes: enough to spare the waits of many, few enough
// that a batch never holds the database long.
constexpr std::size_t kBatchVersions = 500;

}  // namespace

VersionKeeper::VersionKeeper(history::VersionStore* store) : store_(store) {}

VersionKeeper::~VersionKeeper() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool VersionKeeper::Keep(const std::string& url, platform::TimeValue fetched_at,
                         const FetchedText& text) {
  if (store_ == nullptr) return false;
  Task task;
  task.version.url = url;
  history::Version& version = task.version.version;
  version.fetched_at = fetched_at;
  version.status_line = text.status_line;
  version.content_type = text.content_type;
  version.body = text.body;
  {
    // The version before is compared with as it is stored: one of this URL still on its way
    // is written first.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !unwritten_.contains(url); });
  }
  const std::optional<history::Version> before = store_->Latest(url);
  // A Last-modified line that moved on over the same text is no new version.
  if (before && before->body == version.body && before->content_type == version.content_type) {
    return true;
  }
  task.version.summary = SummarizeChange(before ? &*before : nullptr, version);
  Post(std::move(task));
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

void VersionKeeper::Rename(const std::string& old_url, const std::string& new_url) {
  if (store_ == nullptr || old_url == new_url) return;
  Task task;
  task.call = [this, old_url, new_url] { store_->Rename(old_url, new_url); };
  Post(std::move(task));
}

void VersionKeeper::Forget(std::vector<std::string> urls) {
  if (store_ == nullptr || urls.empty()) return;
  Task task;
  task.call = [this, urls = std::move(urls)] { store_->Forget(urls); };
  Post(std::move(task));
}

void VersionKeeper::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void VersionKeeper::Post(Task task) {
  std::unique_lock lock(mutex_);
  const std::size_t bytes = task.version.version.body.size();
  // A long backlog of big texts waits for the writes, rather than take the memory.
  changed_.wait(lock, [this] { return waiting_bytes_ < kMaxWaitingBytes || !thread_.joinable(); });
  waiting_bytes_ += bytes;
  if (!task.call) ++unwritten_[task.version.url];
  tasks_.push_back(std::move(task));
  changed_.notify_all();
  if (thread_.joinable()) return;
  try {
    thread_ = std::thread([this] { Run(); });
    return;
  } catch (const std::system_error&) {
    // No thread to be had: the work is done here rather than never.
  }
  while (!tasks_.empty()) {
    Task front = std::move(tasks_.front());
    tasks_.pop_front();
    waiting_bytes_ -= front.version.version.body.size();
    lock.unlock();
    if (front.call) {
      front.call();
    } else {
      Write({std::move(front.version)});
    }
    lock.lock();
  }
}

std::vector<history::NewVersion> VersionKeeper::TakeBatch() {
  std::vector<history::NewVersion> batch;
  while (!tasks_.empty() && !tasks_.front().call && batch.size() < kBatchVersions) {
    waiting_bytes_ -= tasks_.front().version.version.body.size();
    batch.push_back(std::move(tasks_.front().version));
    tasks_.pop_front();
  }
  return batch;
}

void VersionKeeper::Write(const std::vector<history::NewVersion>& batch) {
  const bool written = store_->AddAll(batch);
  {
    std::lock_guard lock(mutex_);
    for (const history::NewVersion& version : batch) {
      const auto found = unwritten_.find(version.url);
      if (found != unwritten_.end() && --found->second == 0) unwritten_.erase(found);
    }
    changed_.notify_all();
  }
  if (!written) return;
  std::lock_guard lock(kept_mutex_);
  if (!note_kept_) return;
  for (const history::NewVersion& version : batch) kept_.insert(version.url);
}

void VersionKeeper::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> call;
    std::vector<history::NewVersion> batch = TakeBatch();
    if (batch.empty()) {
      call = std::move(tasks_.front().call);
      tasks_.pop_front();
    }
    busy_ = true;
    changed_.notify_all();  // room for the versions that waited
    lock.unlock();
    if (call) {
      call();
    } else {
      Write(batch);
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace pw
