#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QTimer>

#include "compare/watch_rules.h"
#include "dialogs/context_help.h"

class QLabel;
class QWidget;

namespace pw {

class PageRecord;
struct FetchedText;
struct ScanContext;
namespace history {
class VersionStore;
}

namespace Ui {
class SiteFilterPage;
}

// The Filter page of the Web Site Properties sheet: the page's watch rules (the part to
// watch, the lines to ignore, what counts as a change) and a preview of what they take
// from the page. The rules are read from the page history when the page is made; without
// a history the page says so and its fields are disabled. While the program is still
// opening the history the page says that instead, and reads the rules and enables its
// fields once it is open.
//
// The preview fetches the page on a thread of the page's own, never the UI thread; Stop,
// and the page going with its sheet, end the fetch. Each edit of the fields applies the
// rules again, a moment after the typing stops, to the text fetched already, on the same
// thread. Problems with a field show beside it and keep the rules from being stored. UI
// thread.
class SiteFilterPage : public HelpPropertyPage {
  Q_OBJECT

 public:
  // Copies the URL of `page`; the caller holds its lock. `store` may be null, and must
  // outlive the page.
  SiteFilterPage(const PageRecord& page, history::VersionStore* store, QWidget* parent = nullptr);
  ~SiteFilterPage() override;

  // The store the page keeps the rules in: null while the history is being opened, and
  // without one.
  history::VersionStore* store() const { return store_; }

  // Where the preview takes the address it fetches from: the General page's field, as the
  // user left it (the URL rule applied to it). Without one it fetches the page's own URL.
  void PreviewUrlFrom(std::function<std::string()> url);

  // The rules as the fields hold them.
  compare::WatchRules rules() const;
  // Whether the fields hold rules that can be stored; when not, each field with a problem
  // says what it is, and the first of them takes the focus.
  bool CheckRules();
  // Stores the rules for the page now at `url` (the page was at the URL it had when the
  // page was made), when there is a history and they are new, or the URL is: the rules
  // follow an edited URL. False when the store refused them; `written` tells whether
  // anything was stored.
  bool StoreRules(const std::string& url, bool* written);

 private:
  // A piece of work for the preview's thread.
  using Job = std::function<void()>;
  void Post(Job job);
  void RunJobs();  // the preview's thread

  void FetchPreview();
  void StopPreview();
  void OnFetched(std::shared_ptr<const FetchedText> text, const QString& problem,
                 const std::string& url);
  // The preview's status `text` (a sentence), saying where it came from when that is not
  // the page's own URL.
  QString FromWhere(const QString& text) const;
  // `url` as the preview's status names it.
  QString Shown(const std::string& url) const;
  // Applies the fields' rules to the fetched text on the preview's thread, and shows it.
  void ApplyRules();
  void OnSelected(int generation, const compare::SelectedText& selected);
  void OnFieldsEdited();
  // What is wrong with the rules of the fields, each part's problem in its words.
  compare::RulesErrors Problems() const;
  // Shows the problems of `errors` beside their fields.
  void ShowErrors(const compare::RulesErrors& errors);
  void SetPreviewStatus(const QString& text);
  // Reads the stored rules into the fields and enables them, or says why there are none.
  void ShowStoredRules();

  const std::unique_ptr<Ui::SiteFilterPage> ui_;
  history::VersionStore* store_;
  const std::string url_;                     // the page's URL when the sheet opened
  std::function<std::string()> preview_url_;  // the address the preview fetches
  std::string fetched_url_;                   // the address of `fetched_`
  compare::WatchRules stored_;                // the rules in the store when the page was made
  bool rules_readable_ = false;               // the store answered
  QTimer edited_;                             // the pause after typing that applies the rules again
  std::shared_ptr<const FetchedText> fetched_;  // the last fetch's response, if any
  int generation_ = 0;                          // of the last rules handed to the preview's thread
  bool fetching_ = false;

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> jobs_;                  // Guarded by mutex_.
  bool stop_ = false;                     // Guarded by mutex_.
  ScanContext* fetch_context_ = nullptr;  // the fetch under way; guarded by mutex_
  std::thread thread_;                    // started by the first job
};

}  // namespace pw
