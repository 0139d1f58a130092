#include "document/page_list.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/busy_indicator.h"
#include "platform/clock.h"
#include "platform/compat_names.h"
#include "platform/disposal.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/ui_thread.h"
#include "scan/http_address.h"
#include "scan/scan_queue.h"
#include "scan/schedule.h"
#include "scan/version_keeper.h"

namespace pw {
namespace {

// Up to this many pages added at once, each gets its own notice: cheaper than a rebuild,
// and the selection stays.
constexpr std::size_t kPagesAddedOneByOne = 16;

constexpr auto& kSection = compat::kSettingsSection;
constexpr char kLastDocument[] = "LastDocument";

using platform::EqualNoCase;

// The URLs of `deleted`, each once, that none of `pages` has, moved out of `deleted`.
template <typename Pages>
std::vector<std::string> UrlsNotAmong(const Pages& pages, std::vector<std::string>* deleted) {
  std::unordered_set<std::string> listed;
  listed.reserve(pages.size());
  for (const auto& page : pages) {
    PageLock lock(page->mutex());
    listed.insert(page->url);
  }
  std::vector<std::string> gone;
  for (std::string& url : *deleted) {
    if (listed.insert(url).second) gone.push_back(std::move(url));  // each URL once
  }
  return gone;
}

}  // namespace

class PageList::UpdateBatch {
 public:
  explicit UpdateBatch(DocumentObserver* observer) : observer_(observer) {
    if (observer_ != nullptr) observer_->BeginUpdates();
  }
  ~UpdateBatch() {
    if (observer_ != nullptr) observer_->EndUpdates();
  }
  UpdateBatch(const UpdateBatch&) = delete;
  UpdateBatch& operator=(const UpdateBatch&) = delete;

 private:
  DocumentObserver* observer_;
};

struct PageList::BackgroundWrite {
  // Taken on the UI thread before the thread starts.
  std::vector<PageRecord*> pages;
  std::string path;
  bool keep_old = false;
  std::uint64_t changes = 0;         // the document's change count when the pages were taken
  std::vector<std::string> deleted;  // the URLs of the pages deleted before they were taken
  std::thread thread;
  // Set by the thread; read on the UI thread once it has been joined.
  bool saved = false;
  std::string error;
  std::vector<std::string> gone;  // once written: those of `deleted` that no page taken has
};

PageList::PageList(platform::Settings& settings, platform::Prompt& prompt, ScanQueue& queue)
    : settings_(settings), prompt_(prompt), queue_(queue) {}

PageList::~PageList() {
  WaitForSave();  // its pages are about to go
  // Normally empty already (closed); otherwise no scan may outlive its page.
  observer_ = nullptr;
  if (!pages_.empty() || !removed_.empty()) Clear();
}

void PageList::UpdateAllViews(ListChange change, PageRecord* page) {
  if (observer_ != nullptr) observer_->OnUpdate(change, page);
}

bool PageList::NormalizeUrl(PageRecord& page) { return CompleteWebUrl(&page.url); }

PageRecord* PageList::AddPage(const std::string& description, const std::string& url) {
  auto page = std::make_unique<PageRecord>();
  page->description = description;
  page->url = url;
  // No other thread can reach the record before QueueScan.
  if (!NormalizeUrl(*page)) return nullptr;
  PageRecord* raw = page.get();
  pages_.push_back(std::move(page));
  SetModifiedFlag();
  UpdateAllViews(ListChange::kPageAdded, raw);
  queue_.QueueScan(this, raw);
  return raw;
}

void PageList::AddPageRecord(std::unique_ptr<PageRecord> page) {
  if (!page) return;
  // Only supplies a missing "http://": a record of another scheme is kept as it came.
  NormalizeUrl(*page);
  PageRecord* raw = page.get();
  pages_.push_back(std::move(page));
  UpdateAllViews(ListChange::kPageAdded, raw);
  SetModifiedFlag();
}

std::vector<PageRecord*> PageList::AddPages(const std::vector<NewPage>& pages) {
  platform::BusyScope busy;
  // Gathered once: testing each new URL against the whole list would make a long drop
  // quadratic.
  std::unordered_set<std::string> known;
  known.reserve(pages_.size() + pages.size());
  for (const auto& page : pages_) {
    PageLock lock(page->mutex());
    known.insert(UrlKey(page->url));
  }
  std::vector<PageRecord*> added;
  for (const NewPage& wanted : pages) {
    auto page = std::make_unique<PageRecord>();
    page->description = wanted.description;
    page->url = wanted.url;
    page->first_scanned = wanted.first_scanned;
    page->last_scanned = wanted.last_scanned;
    // No other thread can reach the record before QueueScans.
    if (!NormalizeUrl(*page) || !known.insert(UrlKey(page->url)).second) continue;
    added.push_back(page.get());
    pages_.push_back(std::move(page));
  }
  if (added.empty()) return added;
  SetModifiedFlag();
  if (added.size() <= kPagesAddedOneByOne) {
    for (PageRecord* page : added) UpdateAllViews(ListChange::kPageAdded, page);
  } else {
    UpdateAllViews(ListChange::kRebuild, nullptr);
  }
  ScanPages(added);  // the new rows refreshed together
  return added;
}

void PageList::RemovePage(PageRecord* page) { RemovePages(std::span<PageRecord* const>(&page, 1)); }

void PageList::CutPage(PageRecord* page) {
  const std::size_t deleted = deleted_urls_.size();
  RemovePage(page);
  deleted_urls_.resize(deleted);
}

void PageList::RemovePages(std::span<PageRecord* const> pages) {
  DestroyRemovedPages();
  if (pages.empty()) return;
  // One pass over the list, however many go, looking each up among the leaving ones
  // sorted; their nodes move to a list of their own, so nothing is freed here. A long
  // list's nodes are walked as few times as can be: each step waits for memory.
  std::vector<const PageRecord*> leaving(pages.begin(), pages.end());
  std::sort(leaving.begin(), leaving.end());
  const auto goes = [&](const PageRecord* page) {
    return std::binary_search(leaving.begin(), leaving.end(), page);
  };
  std::vector<PageRecord*> removed;
  removed.reserve(std::min(leaving.size(), pages_.size()));
  for (const auto& page : pages_) {
    if (goes(page.get())) removed.push_back(page.get());
  }
  if (removed.empty()) return;
  PageRecords owned;
  if (removed.size() == pages_.size()) {
    owned.swap(pages_);  // every page
  } else {
    for (auto it = pages_.begin(); it != pages_.end();) {
      const auto next = std::next(it);
      if (goes(it->get())) owned.splice(owned.end(), pages_, it);
      it = next;
    }
  }
  if (observer_ != nullptr) observer_->OnPagesRemoved(removed);
  SetModifiedFlag();
  queue_.ForgetPages(removed);
  // A page still on the running list may have been handed to a worker that has not yet
  // taken its copy (and raised the busy count), so destroying it now could pull it from
  // under that worker. It is destroyed once the queue has let go of it. A background write
  // may be storing it, too. No other thread reaches the others any more: their URLs are
  // taken rather than copied.
  const bool writing = writing_ != nullptr;
  std::vector<const PageRecord*> queued;
  if (versions_ != nullptr) deleted_urls_.reserve(deleted_urls_.size() + removed.size());
  for (PageRecord* page : removed) {
    if (writing || queue_.IsQueued(page)) {
      queued.push_back(page);
      if (versions_ != nullptr) {
        PageLock lock(page->mutex());
        deleted_urls_.push_back(page->url);
      }
    } else if (versions_ != nullptr) {
      // The queue's lock, just taken, orders this after the last check's writes.
      deleted_urls_.push_back(std::move(page->url));
    }
  }
  if (writing) {
    removed_.reserve(removed_.size() + owned.size());
    for (auto& page : owned) removed_.push_back(std::move(page));
    queued.clear();
  }
  if (!queued.empty()) {
    std::sort(queued.begin(), queued.end());
    for (auto it = owned.begin(); it != owned.end();) {
      const auto next = std::next(it);
      if (std::binary_search(queued.begin(), queued.end(), it->get())) {
        removed_.push_back(std::move(*it));
        owned.erase(it);
      }
      it = next;
    }
  }
  // Freeing tens of thousands of records would hold the UI thread for 100 ms and more.
  platform::Disposal::Dispose(std::move(owned));
}

void PageList::DestroyRemovedPages() {
  if (writing_ != nullptr) return;  // they may be among the pages being written
  // A page off the running list may still have a raised busy count until its worker has
  // stored the results; its destruction waits for that.
  std::vector<std::unique_ptr<PageRecord>> done;
  std::erase_if(removed_, [&](std::unique_ptr<PageRecord>& page) {
    if (queue_.IsQueued(page.get())) return false;
    done.push_back(std::move(page));
    return true;
  });
  // Freed on the disposal thread, as RemovePages frees them: there may be a whole list.
  if (!done.empty()) platform::Disposal::Dispose(std::move(done));
}

std::string PageList::UrlKey(const std::string& url) { return platform::FoldAscii(url); }

bool PageList::ContainsUrl(const std::string& url) const {
  for (const auto& page : pages_) {
    PageLock lock(page->mutex());
    if (EqualNoCase(page->url, url)) return true;
  }
  return false;
}

PageRecord* PageList::FindUrl(const std::string& url) const {
  const std::string key = UrlKey(url);
  for (const auto& page : pages_) {
    PageLock lock(page->mutex());
    if (UrlKey(page->url) == key) return page.get();
  }
  return nullptr;
}

bool PageList::Contains(const PageRecord* page) const {
  return std::any_of(pages_.begin(), pages_.end(),
                     [page](const std::unique_ptr<PageRecord>& p) { return p.get() == page; });
}

bool PageList::CanMarkAllPagesAsSeen() const {
  for (const auto& page : pages_) {
    PageLock lock(page->mutex());
    if (page->changed != 0) return true;
  }
  return false;
}

void PageList::MarkAllPagesAsSeen() {
  std::vector<PageRecord*> pages;
  pages.reserve(pages_.size());
  for (const auto& page : pages_) pages.push_back(page.get());
  MarkPagesAsSeen(pages);
}

bool PageList::MarkPagesAsSeen(const std::vector<PageRecord*>& pages) {
  const UpdateBatch batch(observer_);
  bool cleared = false;
  for (PageRecord* page : pages) {
    PageLock lock(page->mutex());
    if (page->changed == 0) continue;
    page->changed = 0;
    cleared = true;
    // The lock is re-entrant: the view takes it again to redraw the row.
    UpdateAllViews(ListChange::kPageChanged, page);
  }
  if (cleared) SetModifiedFlag();
  return cleared;
}

void PageList::RenamePage(PageRecord& page, const std::string& description) {
  {
    PageLock lock(page.mutex());
    page.description = description;
  }
  SetModifiedFlag();
  UpdateAllViews(ListChange::kPageChanged, &page);  // the row's label
}

void PageList::CancelRename(PageRecord* page) {
  SetModifiedFlag();
  if (Contains(page)) UpdateAllViews(ListChange::kPageChanged, page);
}

void PageList::SetPageProperties(PageRecord& page, const std::string& url, bool keep_local_copy,
                                 std::int32_t frequency) {
  std::string old_url;
  {
    PageLock lock(page.mutex());
    old_url = page.url;
    page.url = url;
    page.keep_local_copy = keep_local_copy ? 1 : 0;
    page.frequency = frequency;
  }
  if (versions_ != nullptr && old_url != url) versions_->Rename(old_url, url);
  UpdateAllViews(ListChange::kPageChanged, &page);
  SetModifiedFlag();
}

void PageList::RecordPageOpened(PageRecord& page) {
  PageLock lock(page.mutex());  // the view takes it again to redraw the row
  page.changed = 0;
  page.last_accessed = platform::Now();
  UpdateAllViews(ListChange::kPageChanged, &page);
  SetModifiedFlag();
}

void PageList::ScanAllNow() {
  std::vector<PageRecord*> pages;
  pages.reserve(pages_.size());
  for (const auto& page : pages_) pages.push_back(page.get());
  ScanPages(pages);
}

void PageList::ScanPages(std::span<PageRecord* const> pages, QueueOrder order) {
  const UpdateBatch batch(observer_);
  queue_.QueueScans(this, pages, order);
}

void PageList::ScanDuePages() { ScanDuePages(platform::Now()); }

void PageList::ScanDuePages(platform::TimeValue now) {
  DestroyRemovedPages();
  std::vector<PageRecord*> due;
  for (const auto& page : pages_) {
    std::int32_t frequency = 0;
    platform::TimeValue last_scanned = 0;
    bool header_empty = false;
    {
      PageLock lock(page->mutex());
      frequency = page->frequency;
      last_scanned = page->last_scanned;
      header_empty = page->header.empty();
    }
    if (IsDue(frequency, last_scanned, header_empty, now)) due.push_back(page.get());
  }
  // The queue takes its lock; no page's lock is held by then.
  ScanPages(due);
}

void PageList::Clear() {
  // Stopping the scans and destroying a long list can take a moment.
  platform::BusyScope busy;
  WaitForSave();
  queue_.StopAllScans();
  while (!pages_.empty()) {
    std::unique_ptr<PageRecord> page = std::move(pages_.front());
    pages_.pop_front();
  }
  removed_.clear();       // no worker holds any of them now
  deleted_urls_.clear();  // a list that goes unsaved keeps its file's pages
  modified_ = false;
  UpdateAllViews(ListChange::kRebuild, nullptr);
}

void PageList::HoldFileLock(std::chrono::milliseconds wait,
                            std::function<void(int holder)> on_wait) {
  hold_lock_ = true;
  lock_wait_ = wait;
  on_lock_wait_ = std::move(on_wait);
}

bool PageList::LockFile(const std::string& full_path, std::chrono::milliseconds wait,
                        platform::FileLock* lock) {
  if (!hold_lock_ || lock_.Guards(full_path)) return true;
  int holder = 0;
  if (lock->Lock(full_path, wait, on_lock_wait_, &holder) != platform::FileLock::Result::kBusy)
    return true;
  lock_holder_ = holder;
  last_error_ = holder > 0 ? "in use by process " + std::to_string(holder)
                           : std::string("in use by another program");
  return false;
}

void PageList::AdoptLock(platform::FileLock&& lock, const std::string& full_path) {
  if (!lock_.Guards(full_path)) lock_ = std::move(lock);
}

bool PageList::StartNew(const std::string& path) {
  WaitForSave();
  const std::string full_path = platform::AbsolutePath(path);
  platform::FileLock lock;
  if (!LockFile(full_path, lock_wait_, &lock)) return false;
  Clear();
  AdoptLock(std::move(lock), full_path);
  // A new list started where an open just failed (as a start-up does) still keeps what is
  // there.
  open_failed_ = open_failed_ && full_path == path_;
  path_ = full_path;
  last_error_.clear();
  modified_ = false;
  return true;
}

PageList::LoadResult PageList::Open(const std::string& path) {
  WaitForSave();
  const std::string full_path = platform::AbsolutePath(path);
  // The lock comes first: the file is read only once no other program can change it.
  platform::FileLock lock;
  if (!LockFile(full_path, lock_wait_, &lock)) return LoadResult::kLocked;
  Clear();
  AdoptLock(std::move(lock), full_path);
  // The list takes the file's path even when the load fails, as a list started there would.
  path_ = full_path;
  modified_ = false;
  open_failed_ = true;
  LoadResult result = LoadResult::kLoaded;
  switch (ReadPagesFile(full_path, &pages_, &last_error_)) {
    case PagesFileRead::kRead:
      break;
    case PagesFileRead::kCannotOpen:
      result = LoadResult::kCannotOpen;
      break;
    case PagesFileRead::kNotAPagesFile:
      result = LoadResult::kNotAPagesFile;
      break;
  }
  if (result == LoadResult::kLoaded) {
    last_error_.clear();
    open_failed_ = false;
    SetLastDocument();
  }
  UpdateAllViews(ListChange::kRebuild, nullptr);
  return result;
}

bool PageList::Save() {
  WaitForSave();  // in order: this write comes after it, and may have nothing left to do
  if (!modified_) return true;
  if (path_.empty()) {
    last_error_ = "no file name";
    return false;
  }
  // Recorded before the write, whatever its outcome, so the next start looks here.
  SetLastDocument();
  // A file that could not be guarded when it was opened (its folder did not exist yet)
  // is locked now, before it is written.
  platform::FileLock lock;
  if (!LockFile(path_, std::chrono::milliseconds(0), &lock)) return false;
  AdoptLock(std::move(lock), path_);
  if (!WritePagesFile(path_, pages_, open_failed_, &last_error_)) return false;
  open_failed_ = false;
  modified_ = false;
  ForgetDeletedUrls();
  return true;
}

void PageList::WriteInBackground(platform::UiThread* ui, std::function<void(bool saved)> written) {
  writer_ui_ = ui;
  written_ = std::move(written);
}

bool PageList::SaveInBackground() {
  if (!modified_) return true;
  if (writer_ui_ == nullptr) return Save();
  if (writing_ != nullptr) {
    save_again_ = true;
    return true;
  }
  if (path_.empty()) {
    last_error_ = "no file name";
    return false;
  }
  SetLastDocument();  // as Save does, before the write
  platform::FileLock lock;
  if (!LockFile(path_, std::chrono::milliseconds(0), &lock)) return false;
  AdoptLock(std::move(lock), path_);
  StartBackgroundWrite();
  return true;
}

void PageList::StartBackgroundWrite() {
  auto job = std::make_shared<BackgroundWrite>();
  // Only the addresses here; the thread stores each page under its lock, as scans go on.
  job->pages.reserve(pages_.size());
  for (const auto& page : pages_) job->pages.push_back(page.get());
  job->path = path_;
  job->keep_old = open_failed_;
  job->changes = changes_;
  job->deleted = std::move(deleted_urls_);
  deleted_urls_.clear();
  writing_ = job;
  platform::UiThread* ui = writer_ui_;
  BackgroundWrite* raw = job.get();
  // The end is told through a weak reference: a write that was waited for, or a document
  // that is gone, finds it expired and is left alone.
  std::weak_ptr<BackgroundWrite> told = job;
  try {
    raw->thread = std::thread([this, raw, ui, told] {
      raw->saved = WritePagesFileFrom(raw->path, raw->pages, raw->keep_old, &raw->error);
      // Here rather than on the UI thread: after a Delete of a long list this is a set of
      // every URL.
      if (raw->saved) raw->gone = UrlsNotAmong(raw->pages, &raw->deleted);
      ui->Post([this, told] {
        // Only the document holds the write, so a live one means a live document.
        if (const std::shared_ptr<BackgroundWrite> job = told.lock(); job && job == writing_) {
          EndBackgroundWrite(true);
        }
      });
    });
  } catch (const std::system_error&) {
    // No thread to be had: written here rather than not at all.
    deleted_urls_ = std::move(job->deleted);
    writing_.reset();
    const bool saved = Save();
    if (written_) written_(saved);
  }
}

void PageList::WaitForSave() {
  if (writing_ != nullptr) EndBackgroundWrite(false);
}

void PageList::EndBackgroundWrite(bool tell) {
  const std::shared_ptr<BackgroundWrite> job = std::move(writing_);
  writing_.reset();
  job->thread.join();
  last_error_ = job->error;
  if (job->saved) {
    open_failed_ = false;
    // A change made while the pages were being written may not be in the file.
    const bool changed = changes_ != job->changes;
    if (!changed) modified_ = false;
    std::vector<std::string> gone = std::move(job->gone);
    // A page added or edited meanwhile may have one of those URLs again.
    if (changed) gone = NotListed(std::move(gone));
    if (versions_ != nullptr && !gone.empty()) versions_->Forget(std::move(gone));
  } else {
    // Still to be forgotten after a later save, ahead of those deleted meanwhile.
    deleted_urls_.insert(deleted_urls_.begin(), std::make_move_iterator(job->deleted.begin()),
                         std::make_move_iterator(job->deleted.end()));
  }
  const bool again = save_again_ && job->saved;
  save_again_ = false;
  if (!tell) return;
  if (written_) written_(job->saved);
  if (again && modified_ && writing_ == nullptr) SaveInBackground();
}

PageList::SaveResult PageList::SaveModified() {
  WaitForSave();
  if (!modified_) return SaveResult::kSaved;
  // Told apart before any write: the mark is the user's, and a write would only meet it.
  if (platform::IsReadOnlyFile(path_)) return SaveResult::kReadOnly;
  return Save() ? SaveResult::kSaved : SaveResult::kFailed;
}

void PageList::Close() {
  // A document that never had a file has no path to remember; the previous value is
  // kept rather than emptied.
  if (!path_.empty()) SetLastDocument();
  Clear();
  lock_.Unlock();
}

bool PageList::SaveAs(const std::string& path) {
  WaitForSave();
  const std::string full_path = platform::AbsolutePath(path);
  platform::FileLock lock;
  if (!LockFile(full_path, lock_wait_, &lock)) return false;
  // The old file's lock stays when the write fails.
  if (!WritePagesFile(full_path, pages_, false, &last_error_)) return false;
  ForgetDeletedUrls();
  AdoptLock(std::move(lock), full_path);
  path_ = full_path;
  modified_ = false;
  open_failed_ = false;
  return true;
}

void PageList::ForgetDeletedUrls() {
  if (deleted_urls_.empty()) return;
  std::vector<std::string> gone = UrlsNotAmong(pages_, &deleted_urls_);
  deleted_urls_.clear();
  if (versions_ != nullptr) versions_->Forget(std::move(gone));
}

std::vector<std::string> PageList::NotListed(std::vector<std::string> urls) const {
  if (urls.empty()) return urls;
  // Looked up, not copied: the list may be long, and `urls` short.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) index.emplace(urls[i], i);
  std::vector<bool> listed(urls.size());
  for (const auto& page : pages_) {
    PageLock lock(page->mutex());
    if (const auto it = index.find(page->url); it != index.end()) listed[it->second] = true;
  }
  std::vector<std::string> left;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (!listed[i]) left.push_back(std::move(urls[i]));
  }
  return left;
}

void PageList::SetLastDocument() { settings_.SetString(kSection, kLastDocument, path_); }

}  // namespace pw
