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
  history::Version version;
  version.fetched_at = fetched_at;
  version.status_line = text.status_line;
  version.content_type = text.content_type;
  version.body = text.body;
  const std::optional<history::Version> before = store_->Latest(url);
  // A Last-modified line that moved on over the same text is no new version.
  if (before && before->body == version.body && before->content_type == version.content_type) {
    return true;
  }
  const history::Summary summary = SummarizeChange(before ? &*before : nullptr, version);
  if (!store_->Add(url, version, summary)) return false;
  std::lock_guard lock(kept_mutex_);
  if (note_kept_) kept_.insert(url);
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
  Post([this, old_url, new_url] { store_->Rename(old_url, new_url); });
}

void VersionKeeper::Forget(std::vector<std::string> urls) {
  if (store_ == nullptr || urls.empty()) return;
  Post([this, urls = std::move(urls)] { store_->Forget(urls); });
}

void VersionKeeper::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void VersionKeeper::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
    if (thread_.joinable()) return;
    try {
      thread_ = std::thread([this] { Run(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the task runs here, below, rather than never.
    }
  }
  std::function<void()> now;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return;
    now = std::move(tasks_.front());
    tasks_.pop_front();
  }
  now();
}

void VersionKeeper::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    task();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace pw
