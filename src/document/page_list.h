#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "document/browser_settings.h"
#include "document/pages_file.h"
#include "model/page_record.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "scan/scan_queue.h"

namespace pw {

namespace platform {
class Settings;
class Prompt;
class UiThread;
}  // namespace platform

// What changed in the list, as the document tells its observer.
enum class ListChange {
  kRebuild,      // no page: rebuild the whole list
  kPageChanged,  // the page's fields or flags
  kPageRemoved,  // the page is off the list: it may be destroyed any time after the notice
  kPageAdded,
};

// A page to add: its description and its URL as given, and the times an import brings
// along (0: none).
struct NewPage {
  std::string description;
  std::string url;
  platform::TimeValue first_scanned = 0;
  platform::TimeValue last_scanned = 0;
};

// Receives the document's change notices on the UI thread (the list view, the cli).
class DocumentObserver {
 public:
  virtual ~DocumentObserver() = default;
  virtual void OnUpdate(ListChange change, PageRecord* page) = 0;
  // kPageRemoved for many pages at once, in list order: they are off the list and may be
  // destroyed any time after the call. By default kPageRemoved of each in turn.
  virtual void OnPagesRemoved(std::span<PageRecord* const> pages) {
    for (PageRecord* page : pages) OnUpdate(ListChange::kPageRemoved, page);
  }
  // Between these the document may send kPageChanged for many pages; an observer may hold
  // its refreshes back until the end. The pairs nest.
  virtual void BeginUpdates() {}
  virtual void EndUpdates() {}
};

// The pages document: the ordered list of owned page records, the browser settings, the
// modified flag and the path of the pages file, which it reads and writes through
// pages_file.h. Used on the UI thread only; workers reach
// pages only through the scan queue. Owns its pages: only RemovePage(s) and Clear destroy
// them, and never while the queue refers to one: a removed page that is being checked is
// kept aside and destroyed at a later removal, due scan or Clear, once the queue has let
// go of it.
//
// A document told to (HoldFileLock) keeps an exclusive lock on its pages file for as long
// as the file is open in it, so that other programs which would change the file, such as
// pagewarden-cli, wait and then refuse instead of losing its changes or making it lose
// theirs. The lock moves with the file: Open, StartNew and SaveAs take the new file's lock
// before they touch anything and let go of the old file's only when they have it; when
// another program holds the new file's lock past the wait, they change nothing and say so.
// Close, and the document's end, let go of it.
//
// A window's save points write in the background (WriteInBackground, SaveInBackground): the
// list's pages are taken on the UI thread, and a thread of the document's own stores them
// under their locks and writes the file, one write at a time. Every other operation that
// writes, reads or replaces the file, or destroys pages, first waits for that write.
class PageList final : public ScanDocument {
 public:
  // What a load failed on, so the caller can word its message.
  enum class LoadResult {
    kLoaded,
    kCannotOpen,     // last_error() says why
    kNotAPagesFile,  // not in the format, not a regular file, or too long to be one
    kLocked,         // another program holds the file's lock; lock_holder() says which
  };

  // `queue` scans the document's pages; it must outlive the document.
  PageList(platform::Settings& settings, platform::Prompt& prompt, ScanQueue& queue);
  ~PageList() override;
  PageList(const PageList&) = delete;
  PageList& operator=(const PageList&) = delete;

  void SetObserver(DocumentObserver* observer) { observer_ = observer; }
  // The page history that follows the list: a page whose URL is edited takes its versions
  // along, and a page deleted from the list loses them once the list is saved without it
  // (and holds no page of that URL any more). Null follows nothing. The keeper must outlive
  // the document or be replaced before it goes.
  void KeepVersions(VersionKeeper* keeper) { versions_ = keeper; }
  VersionKeeper* versions() const { return versions_; }

  // The URL rule: "http://" or "https://" (in any case) kept, another scheme ("ftp://",
  // "mailto:", "javascript:") refused, no scheme gets "http://" in front; a host name with a
  // port ("example.com:8080/path") has none.
  // Caller holds the page's lock (or no other thread can reach it yet).
  static bool NormalizeUrl(PageRecord& page);
  PageRecord* AddPage(const std::string& description, const std::string& url);
  void AddPageRecord(std::unique_ptr<PageRecord> page);
  // Adds each of `pages` in order as AddPage does, with the times given, skipping a URL that
  // the list holds already (as ContainsUrl compares them, an earlier entry of `pages`
  // included), and queues the first scans together. A long batch reaches the views as one
  // rebuild (kRebuild) rather than one notice per page, so adding many pages costs what they
  // cost once. Shows the wait cursor meanwhile. Returns the pages added; the list is
  // modified when there are any.
  std::vector<PageRecord*> AddPages(const std::vector<NewPage>& pages);
  void RemovePage(PageRecord* page);
  // RemovePage for a page cut to the clipboard: on its way to this list or another, it
  // keeps its history.
  void CutPage(PageRecord* page);
  // Removes every listed page that is on the list (others are left alone) with one
  // broadcast for all of them, one modified flag and one pass over the list, so that
  // removing many pages costs what they cost once. Each is forgotten by the scan queue
  // before it is destroyed; one that is being checked is kept aside until the queue has
  // let go of it (see the class comment).
  void RemovePages(std::span<PageRecord* const> pages);
  bool ContainsUrl(const std::string& url) const;
  // What ContainsUrl compares: the whole URL with its ASCII letters folded. Two URLs are
  // the same page address when their keys are equal.
  static std::string UrlKey(const std::string& url);
  // The first page whose URL has the key of `url` (the import's duplicate test), or null.
  PageRecord* FindUrl(const std::string& url) const;
  bool Contains(const PageRecord* page) const;

  // The changes of one page. Each changes the page under its lock (re-entrant: a caller may
  // hold it already), refreshes its row with kPageChanged and marks the list modified.
  //
  // Rename: the page's description, any text, the empty one too.
  void RenamePage(PageRecord& page, const std::string& description);
  // A rename that was cancelled still counts as a change of the list; the row is redrawn
  // with the label it had. A page no longer on the list is left alone.
  void CancelRename(PageRecord* page);
  // What the Properties sheet sets.
  void SetPageProperties(PageRecord& page, const std::string& url, bool keep_local_copy,
                         std::int32_t frequency);
  // The page was shown: its changed flag is cleared and its last access is now.
  void RecordPageOpened(PageRecord& page);

  bool CanMarkAllPagesAsSeen() const;
  // Mark All Pages as Seen: MarkPagesAsSeen of every page.
  void MarkAllPagesAsSeen();
  // Clears the changed flag of each page that has it set, in the order given, each under
  // its lock, and broadcasts kPageChanged for it, all within one BeginUpdates/EndUpdates
  // pair. True, with the list modified, when a flag was cleared.
  bool MarkPagesAsSeen(const std::vector<PageRecord*>& pages);
  bool CanScanAllNow() const { return !pages_.empty(); }
  void ScanAllNow();
  // Queues the pages in the order given (QueueScans), their rows refreshed as one batch;
  // with QueueOrder::kFirst (Scan Now) ahead of the pages waiting.
  void ScanPages(std::span<PageRecord* const> pages, QueueOrder order = QueueOrder::kInTurn);
  // Queues the pages due at `now` (IsDue of each), in list order, as one batch; first
  // destroys the removed pages that the queue has let go.
  void ScanDuePages(platform::TimeValue now);
  void ScanDuePages();

  // From now on the document holds the lock of each pages file it opens, creates or saves
  // as, for as long as the file is open in it. Taking a lock waits up to `wait` while
  // another program holds it, calling `on_wait` with that program's process id when the
  // wait begins (the cli says so on a terminal; a window may show the wait cursor).
  void HoldFileLock(std::chrono::milliseconds wait, std::function<void(int holder)> on_wait = {});

  // Stops every scan, destroys the pages first to last, clears the modified flag (an
  // emptied list is never saved over its file by accident) and broadcasts kRebuild.
  void Clear();
  // Starts a new empty list at `path` (not written until a save point with changes).
  // False, with nothing changed, when another program holds the file's lock. Started at
  // the path whose open just failed, the list's first save still moves that file aside.
  bool StartNew(const std::string& path);
  // Replaces the list with the pages file at `path`. On success the list is not modified,
  // the path is the file's absolute path and "LastDocument" names it. On failure the list
  // is empty and unmodified and keeps the file's path (and its lock), with "LastDocument"
  // as it was; last_error() says why. The file that failed is not written until the list
  // changes and is saved, and that save first moves it aside ("NAME.bak"), so its bytes
  // are never lost. kLocked changes nothing at all.
  LoadResult Open(const std::string& path);
  // The Save command: writes only when modified. False when the write failed (the
  // modified flag then stays set); a list without a path cannot be written.
  bool Save();
  // What a save before a close or replacement ran into, so that the caller can word its
  // message and offer what fits.
  enum class SaveResult {
    kSaved,     // written, or nothing needed writing
    kReadOnly,  // the file is marked read-only: nothing was written
    kFailed,    // the write failed; last_error() says why
  };
  // Before a close or replacement: writes a modified list as Save does, unless its file is
  // marked read-only. Asks nothing; on anything but kSaved the list stays as it is, still
  // modified, so that it can be written again or elsewhere.
  SaveResult SaveModified();
  void Close();

  // From now on SaveInBackground writes on a thread of its own and, when that write ends
  // with nobody waiting for it, calls `written` on the UI thread through `ui` with whether
  // it succeeded (last_error() then says why not). Null `ui` writes at once, as Save does.
  // `ui` must outlive the document.
  void WriteInBackground(platform::UiThread* ui, std::function<void(bool saved)> written);
  // A save point: writes a modified list as Save does, in the background when it can. A save
  // point while a write runs writes again once it has succeeded, so the file never ends up
  // with an older list than the last save point saw. The modified mark goes only when no
  // change came while the write ran. False when the write failed at once (no file name,
  // another program's lock, or written at once and failed): last_error() says why, and
  // `written` is not called.
  bool SaveInBackground();
  // True from SaveInBackground's start of a write until its end has been taken in.
  bool IsSaving() const { return writing_ != nullptr; }
  // Waits for a background write and takes its outcome in, without calling `written`: a
  // caller that waits goes on to save or replace the list itself, and says what that runs
  // into.
  void WaitForSave();

  // Writes the list to `path` and makes it the document's path. False, with the path
  // (and the lock) unchanged, when the write failed or another program holds the new
  // file's lock.
  bool SaveAs(const std::string& path);

  const PageRecords& pages() const { return pages_; }
  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified = true) override {
    modified_ = modified;
    ++changes_;
  }
  const std::string& path() const { return path_; }
  // The reason the last failed load or save gave ("No space left on device").
  const std::string& last_error() const { return last_error_; }
  // The process that held the lock when the last open, new list, save or Save As found the
  // file locked; 0 when the system could not tell.
  int lock_holder() const { return lock_holder_; }
  BrowserSettings& browser_settings() { return browser_settings_; }
  platform::Settings& settings() { return settings_; }
  // The message boxes of the program that the document belongs to.
  platform::Prompt& prompt() { return prompt_; }
  // The queue that scans the pages.
  ScanQueue& scan_queue() const { return queue_; }

 private:
  void UpdateAllViews(ListChange change, PageRecord* page);
  // The lock of the file at `full_path` in `lock`: false, with last_error_ and
  // lock_holder_ set, when another program holds it. True with `lock` empty when the
  // document holds no locks, already holds this one, or the file cannot be guarded.
  bool LockFile(const std::string& full_path, std::chrono::milliseconds wait,
                platform::FileLock* lock);
  // Makes `lock`, taken by LockFile for `full_path`, the document's lock.
  void AdoptLock(platform::FileLock&& lock, const std::string& full_path);
  void SetLastDocument();
  // Destroys the removed pages that the scan queue no longer holds.
  void DestroyRemovedPages();
  // After a save: the history of the URLs deleted since the last save goes, but of those
  // the list holds again.
  void ForgetDeletedUrls();
  // Those of `urls` that no page of the list has.
  std::vector<std::string> NotListed(std::vector<std::string> urls) const;
  // A background write of the pages on a thread; while it runs, no page it was given is
  // destroyed.
  struct BackgroundWrite;
  void StartBackgroundWrite();
  // Joins the running write and takes its outcome in; `tell`: calls `written_`, and a save
  // point that came meanwhile starts the next write.
  void EndBackgroundWrite(bool tell);
  // Holds the observer's refreshes back for as long as it lives.
  class UpdateBatch;

  platform::Settings& settings_;
  platform::Prompt& prompt_;
  ScanQueue& queue_;
  DocumentObserver* observer_ = nullptr;
  PageRecords pages_;
  // Pages off the list that were still queued when removed; destroyed once they are not.
  std::vector<std::unique_ptr<PageRecord>> removed_;
  VersionKeeper* versions_ = nullptr;
  std::vector<std::string> deleted_urls_;        // of pages removed since the last save
  BrowserSettings browser_settings_{settings_};  // read from the settings with the document
  std::string path_;
  std::string last_error_;
  bool modified_ = false;
  // The open of path_ failed, so what is there was not written by this program; the first
  // save moves it aside.
  bool open_failed_ = false;
  bool hold_lock_ = false;
  std::chrono::milliseconds lock_wait_{0};
  std::function<void(int holder)> on_lock_wait_;
  platform::FileLock lock_;  // of path_, while hold_lock_ and the file can be guarded
  int lock_holder_ = 0;
  // Counts SetModifiedFlag's calls: a write clears the mark only if none came while it ran.
  std::uint64_t changes_ = 0;
  platform::UiThread* writer_ui_ = nullptr;  // background writes tell through it; null: none
  std::function<void(bool saved)> written_;
  std::shared_ptr<BackgroundWrite> writing_;  // the running write, until taken in
  bool save_again_ = false;                   // a save point came while writing_ ran
};

}  // namespace pw
