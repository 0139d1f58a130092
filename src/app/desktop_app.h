#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "app/qt_prompt.h"
#include "app/recent_files.h"
#include "document/page_list.h"
#include "document/scan_scheduler.h"
#include "history/version_store.h"
#include "platform/compat_names.h"

namespace pw {

namespace platform {
class QtUiThread;
class Prompt;
class Settings;
}  // namespace platform
class HistoryAccess;
class MainWindow;
class VersionKeeper;
class PageListView;

// The application: starts the program (the settings, the network libraries, the recent
// files, the file type, the pages file to open, the window), carries out the file commands
// (New, Open, the recent files, Save, Save As, Exit) and ends the program when its window
// closes. Made on the UI thread after the QApplication; `settings` and `prompt` must
// outlive it. Owns the UI thread object, the scan queue, the document, its scan scheduler
// and the window, which go in the reverse order. One at a time: it wires the process-wide wait
// cursor to itself.
class DesktopApp final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    std::string file;        // the command line's file argument, whole; may be empty
    bool minimized = false;  // --minimized: start hidden in the tray
    bool register_file_type = true;
    // How long opening a file waits for another program (a pagewarden-cli scan) that
    // holds it before it says so.
    std::chrono::milliseconds lock_wait = std::chrono::seconds(5);
  };

  // The messages of the start-up steps that can fail.
  static constexpr const char* kNetworkFailedMessage = "Windows sockets initialization failed.";
  static constexpr const char* kDefaultFile = compat::kDefaultPagesFile;

  DesktopApp(platform::Settings& settings, platform::Prompt& prompt);
  ~DesktopApp() override;
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // The start-up steps in their order. False when the program must end.
  bool Start(const Options& options);

  void OnFileNew();
  void OnFileOpen();
  void OnFileSaveAs();
  void OnOpenRecentFile(int index);
  // The Save command: writes a changed list. A failure is reported (at each explicit Save,
  // else once until a save works again) and loses nothing. A list without a file asks for
  // one only when `explicit_command`.
  void OnFileSave(bool explicit_command);
  // Replaces the list with the pages file at `path`, as File Open does. False when it could
  // not be opened (reported), or the current list could not be saved and the user kept it.
  bool OpenDocumentFile(const std::string& path);
  // A second start handed its file over (empty: none). Waits until no dialog is open.
  void OnOpenRequest(const QString& path, bool show);
  // The closing steps, from the window's close: save, close the document, keep the recent
  // files; then `closed`, the moment to end the event loop. False, with nothing closed,
  // when the user cancelled at a save that failed: the window stays open.
  bool OnFrameClosing();

  PageList& document() { return *document_; }
  ScanQueue& scan_queue() { return *queue_; }
  ScanScheduler& scheduler() { return *scheduler_; }
  // The page history: the versions that scans keep, and what follows the list's edits. It
  // is opened on a thread of its own (opening may read all of it, or wait for another
  // program), and given to its users on the UI thread once open (historyOpened); null until
  // then, and when it could not be opened: history_problem() then says why ("read-only
  // folder"), once, for the status bar. It may say something with a history too (a damaged
  // one was moved aside and a new one started). The keeper holds what it is handed meanwhile.
  history::VersionStore* history() const { return history_.get(); }
  VersionKeeper& versions() { return *versions_; }
  const std::string& history_problem() const { return history_problem_; }
  MainWindow* main_window() const { return window_.get(); }
  // The list view while it exists.
  PageListView* view() const;
  RecentFileList& recent_files() { return recent_; }
  platform::Settings& settings() { return settings_; }
  platform::Prompt& prompt() { return prompt_; }
  bool start_hidden() const { return start_hidden_; }
  // Whether the desktop had a tray when the program started.
  bool new_shell() const { return new_shell_; }

 signals:
  // The window has closed and the list with it: the program ends.
  void closed();
  // The attempt to open the history is over: history() and history_problem() tell how it went.
  void historyOpened();

 private:
  void OpenStartFile(const std::string& argument);
  // Opens an existing file at start-up; a failure is reported and leaves an empty list.
  void OpenAtStart(const std::string& path);
  // Starts a new empty list at `path` and writes it at once. False when it cannot be
  // written (reported).
  bool NewFile(const std::string& path);
  // Before the list is replaced or closed: a changed list is saved without asking; one
  // without a file first asks for a name. False when a save failed and the user chose
  // Cancel: the list must stay.
  bool SaveModified();
  void ReportLoadFailure(const std::string& path, PageList::LoadResult result);
  void ReportSaveFailure(const std::string& path);
  void ReportSaveFailure(const std::string& path, const std::string& reason);
  // A save point's write has ended (or failed at once): the caption follows, and a failure
  // is told once, until a save works again.
  void OnSavePointWritten(bool saved);
  void AddRecentFile(const std::string& path);
  void ProcessOpenRequest();
  // Takes back the wait cursor that a wait for another program's lock showed.
  void EndLockWait();
  // The window's first show tells the history's trouble, when it came before.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Starts opening the history on its own thread.
  void StartOpeningHistory();
  // Shows the history's trouble in the status bar, once, as soon as the window shows: a
  // status bar that is not shown yet would leave its prompt drawn under the message.
  void TellHistoryProblem();
  // Gives the history, once it is open (or could not be), to its users. `ending`: at the
  // end, without a window to tell. UI thread.
  void TakeHistory(bool ending = false);

  platform::Settings& settings_;
  platform::Prompt& prompt_;
  RecentFileList recent_;
  WaitCursor wait_cursor_;
  std::unique_ptr<platform::QtUiThread> ui_thread_;
  // Before the queue and the document that use them, and gone after them.
  std::unique_ptr<history::VersionStore> history_;
  std::unique_ptr<VersionKeeper> versions_;
  std::string history_problem_;
  std::unique_ptr<HistoryAccess> history_access_;  // what the dialogs see of the opening
  std::thread history_opener_;
  std::mutex opened_mutex_;
  std::optional<history::OpenResult> opened_;  // Guarded by opened_mutex_: open, not yet taken
  bool history_problem_told_ = false;
  std::unique_ptr<ScanQueue> queue_;
  std::unique_ptr<PageList> document_;
  std::unique_ptr<ScanScheduler> scheduler_;
  std::unique_ptr<MainWindow> window_;
  bool start_hidden_ = false;
  bool new_shell_ = false;
  bool closed_ = false;
  std::string last_reported_save_error_;  // a save point reports each failure once
  QString pending_open_;
  bool pending_show_ = false;
  bool open_pending_ = false;
  bool lock_wait_shown_ = false;
};

}  // namespace pw
