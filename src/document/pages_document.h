#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "document/browser_settings.h"
#include "model/page_record.h"
#include "scan/scan_queue.h"

namespace pw {

namespace platform {
class Settings;
class Prompt;
}  // namespace platform

// View-update hints that the document broadcasts.
enum : int {
  kHintRebuild = 0,  // no page: rebuild the whole list
  kHintPageChanged = 1,
  kHintPageRemoved = 2,  // the page is destroyed right after the broadcast
  kHintPageAdded = 3,
};

// Receives the document's view-update hints on the UI thread (the list view, the cli).
class DocumentObserver {
 public:
  virtual ~DocumentObserver() = default;
  virtual void OnUpdate(int hint, CUrl* page) = 0;
};

// The pages document: the ordered list of owned page records, the browser settings, the
// modified flag and the path of the pages file. Used on the UI thread only; workers reach
// pages only through the scan queue. Owns its pages: only RemovePage and DeleteContents
// destroy them, each after the scans of them have ended.
class CVigilonDoc final : public ScanDocument {
 public:
  // What a load failed on, so the caller can word its message.
  enum class LoadResult { kLoaded, kCannotOpen, kNotAPagesFile };

  CVigilonDoc(platform::Settings& settings, platform::Prompt& prompt);
  ~CVigilonDoc() override;
  CVigilonDoc(const CVigilonDoc&) = delete;
  CVigilonDoc& operator=(const CVigilonDoc&) = delete;

  void SetObserver(DocumentObserver* observer) { observer_ = observer; }
  void UpdateAllViews(int hint, CUrl* page);

  // The URL rule: "http://" or "https://" (in any case) kept, another scheme refused, no
  // scheme gets "http://" in front.
  // Caller holds the page's lock (or no other thread can reach it yet).
  static bool NormalizeUrl(CUrl& page);
  CUrl* AddPage(const std::string& description, const std::string& url);
  void AddPageRecord(std::unique_ptr<CUrl> page);
  void RemovePage(CUrl* page);
  bool ContainsUrl(const std::string& url) const;
  bool Contains(const CUrl* page) const;

  bool CanMarkAllPagesAsSeen() const;
  void MarkAllPagesAsSeen();
  bool CanScanAllNow() const { return !pages_.empty(); }
  void ScanAllNow();
  void ScanDuePages();

  // Stops every scan, destroys the pages first to last, clears the modified flag (an
  // emptied list is never saved over its file by accident) and broadcasts hint 0.
  void DeleteContents();
  // Starts a new empty list at `path` (not written until a save point with changes).
  void OnNewDocument(const std::string& path);
  // Replaces the list with the pages file at `path`. On success the list is not
  // modified, the path is the file's absolute path and "LastDocument" names it. On
  // failure the list is empty, unmodified and without a path, so no save point can
  // write over the file that failed or over the one open before; last_error() says why.
  LoadResult OnOpenDocument(const std::string& path);
  // The Save command: writes only when modified. False when the write failed (the
  // modified flag then stays set); a list without a path cannot be written.
  bool DoFileSave();
  // Before a close or replacement; never refuses it.
  bool SaveModified();
  void OnCloseDocument();
  // Writes the list to `path` and makes it the document's path. False, with the path
  // unchanged, when the write failed.
  bool SaveAs(const std::string& path);

  // The pages file's bytes for the list, and the list from them. LoadPages appends the
  // pages in the order of the file (the list is empty after DeleteContents) without
  // broadcasting; on a format error it appends none and returns false.
  std::vector<std::uint8_t> StorePages();
  bool LoadPages(const std::vector<std::uint8_t>& bytes);

  const std::list<std::unique_ptr<CUrl>>& pages() const { return pages_; }
  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified = true) override { modified_ = modified; }
  const std::string& path() const { return path_; }
  // The reason the last failed save gave ("No space left on device").
  const std::string& last_error() const { return last_error_; }
  CBrowserSettings& browser_settings() { return browser_settings_; }
  platform::Settings& settings() { return settings_; }

 private:
  // Writes the pages file at `path`, refusing a read-only file. Sets last_error_.
  bool WritePagesFile(const std::string& path);
  void SetLastDocument();
  // Destroys the removed pages that the scan queue no longer holds.
  void DestroyRemovedPages();

  platform::Settings& settings_;
  platform::Prompt& prompt_;
  DocumentObserver* observer_ = nullptr;
  std::list<std::unique_ptr<CUrl>> pages_;
  // Pages off the list that were still queued when removed; destroyed once they are not.
  std::vector<std::unique_ptr<CUrl>> removed_;
  CBrowserSettings browser_settings_{settings_};  // read from the settings with the document
  std::string path_;
  std::string last_error_;
  bool modified_ = false;
};

}  // namespace pw
