#include "app/desktop_app.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/file_type.h"
#include "app/main_window.h"
#include "app/network_start.h"
#include "app/save_prompts.h"
#include "dialogs/dialog_units.h"
#include "dialogs/history_access.h"
#include "dialogs/text_bytes.h"
#include "document/history_settings.h"
#include "history/version_store.h"
#include "platform/busy_indicator.h"
#include "platform/compat_names.h"
#include "platform/files.h"
#include "platform/qt/qt_ui_thread.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "scan/version_keeper.h"
#include "view/actions.h"
#include "view/change_summaries.h"
#include "view/page_list_view.h"

namespace pw {
namespace {

constexpr auto& kSection = compat::kSettingsSection;
constexpr char kLastDocument[] = "LastDocument";
constexpr char kFilter[] = "Vigilon Files (*.vgl)";
// "*.*" would leave out the many names on this system that have no dot.
constexpr char kNewFileFilter[] = "Vigilon Files (*.vgl);;All Files (*)";
constexpr int kOpenRequestRetryMs = 250;

std::string PathOf(const QString& name) { return QFile::encodeName(name).toStdString(); }

// Asks in a file dialog of the file commands for a file to open (`suffix` empty) or to
// write; the path chosen, or empty when the user cancels. A file to write that exists is
// replaced only once the user has confirmed it.
std::string AskForFile(QWidget* parent, const QString& title, const QString& filters,
                       const QString& suffix, const QString& selected = QString()) {
  QFileDialog dialog(parent, title, QString(), filters);
  dialog.setAcceptMode(suffix.isEmpty() ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(suffix.isEmpty() ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setDefaultSuffix(suffix);
  if (!selected.isEmpty()) dialog.selectFile(selected);
  SizeFileDialog(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return PathOf(dialog.selectedFiles().front());
}

}  // namespace

DesktopApp::DesktopApp(platform::Settings& settings, platform::Prompt& prompt)
    : settings_(settings), prompt_(prompt), recent_(settings) {
  new_shell_ = QSystemTrayIcon::isSystemTrayAvailable();
}

DesktopApp::~DesktopApp() {
  // What the keeper holds is written to the history being opened, not dropped.
  if (history_opener_.joinable()) history_opener_.join();
  if (versions_ != nullptr) TakeHistory(true);
  if (window_ != nullptr && !closed_) {
    // Ended without the window's close (a failed start, a test): no scan may outlive
    // the pages, and nothing is saved that the user did not get to see.
    document_->SetObserver(nullptr);
    queue_->StopAllScans();
  }
  window_.reset();
  scheduler_.reset();
  document_.reset();
  queue_.reset();     // stops what still runs, with the UI thread object still there
  versions_.reset();  // finishes the history's housekeeping
  history_.reset();
  ui_thread_.reset();
  platform::SetBusyIndicator(nullptr);
}

bool DesktopApp::Start(const Options& options) {
  // Shown only when a tray can hold the program meanwhile; otherwise the window starts
  // minimised as usual.
  start_hidden_ = options.minimized && new_shell_;

  if (!StartNetworkLibraries()) {
    prompt_.Show(kNetworkFailedMessage, platform::Prompt::Icon::kError,
                 platform::Prompt::Buttons::kOk);
    return false;
  }
  recent_.Read();

  ui_thread_ = std::make_unique<platform::QtUiThread>();
  // The history is an addition: without it everything else works, and the status bar says
  // why once. Until it is open the keeper holds the versions of checks, and the checks wait
  // for their pages' watch rules.
  versions_ = std::make_unique<VersionKeeper>(VersionKeeper::StoreToCome{});
  history_access_ = std::make_unique<HistoryAccess>();
  queue_ = std::make_unique<ScanQueue>(ui_thread_.get());
  queue_->KeepVersions(versions_.get());
  queue_->AwaitRules();  // each page's check follows its watch rules
  StartOpeningHistory();
  queue_->SetLimits(ConnectionLimits::Read(settings_));
  platform::SetBusyIndicator(&wait_cursor_);
  document_ = std::make_unique<PageList>(settings_, prompt_, *queue_);
  document_->KeepVersions(versions_.get());
  // The save points write on a thread of the document's, so a long list's write holds no
  // input back; the explicit commands and the close still wait for their own writes.
  document_->WriteInBackground(ui_thread_.get(), [this](bool saved) { OnSavePointWritten(saved); });
  // The open file stays locked, so a pagewarden-cli that would change it refuses instead of
  // losing the window's changes; while another program holds a file, the wait shows.
  document_->HoldFileLock(options.lock_wait, [this](int) {
    if (lock_wait_shown_) return;
    lock_wait_shown_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  });
  scheduler_ = std::make_unique<ScanScheduler>(*document_, *queue_);
  window_ = std::make_unique<MainWindow>(*this, start_hidden_, options.minimized && !new_shell_);

  ActionCollection& actions = window_->actions();
  auto command = [&actions, this](int id, auto handler) {
    QAction* action = actions.Find(id);
    connect(action, &QAction::triggered, this, handler);
    action->setEnabled(true);
  };
  command(kIdFileNew, &DesktopApp::OnFileNew);
  command(kIdFileOpen, &DesktopApp::OnFileOpen);
  command(kIdFileSaveAs, &DesktopApp::OnFileSaveAs);
  command(kIdFileSave, [this] { OnFileSave(true); });
  command(kIdAppExit, [this] { window_->close(); });
  for (int i = 0; i < kRecentFileCount; ++i) {
    command(kIdFileMru1 + i, [this, i] { OnOpenRecentFile(i); });
  }
  connect(window_.get(), &MainWindow::savePoint, this, [this] { OnFileSave(false); });
  // Commands connected elsewhere change the list too; the caption follows each.
  for (QAction* action : actions.all()) {
    connect(action, &QAction::triggered, window_.get(), &MainWindow::UpdateCaption,
            Qt::QueuedConnection);
  }

  if (options.register_file_type) RegisterFileType(QCoreApplication::applicationFilePath());

  OpenStartFile(options.file);
  window_->UpdateRecentFileMenu();
  window_->UpdateCaption();
  window_->ShowAtStart();
  // The minimise of a minimised start is a save point, on the list as it was opened: before
  // the first due pages are queued.
  if (options.minimized) OnFileSave(false);
  TakeHistory();  // when it was open before the window was
  return true;
}

void DesktopApp::StartOpeningHistory() {
  const history::Limits limits = ReadHistoryLimits(settings_);  // the Tools > Options limits
  auto open = [this, limits] {
    history::OpenResult opened = history::VersionStore::Open(history::DefaultPath(), limits);
    std::lock_guard lock(opened_mutex_);
    opened_ = std::move(opened);
  };
  try {
    history_opener_ = std::thread([this, open] {
      open();
      ui_thread_->Post([this] { TakeHistory(); });
    });
  } catch (const std::system_error&) {
    open();  // no thread to be had: opened here rather than never
  }
}

void DesktopApp::TakeHistory(bool ending) {
  std::optional<history::OpenResult> opened;
  {
    std::lock_guard lock(opened_mutex_);
    if (!opened_ || (window_ == nullptr && !ending)) return;
    opened.swap(opened_);
  }
  history_ = std::move(opened->store);
  history_problem_ = std::move(opened->reason);
  // Limits set in Options while it opened hold from now on.
  const history::Limits limits = ReadHistoryLimits(settings_);
  if (history_ != nullptr && !ending) {
    const history::Limits current = history_->CurrentLimits();
    if (current.versions_per_page != limits.versions_per_page ||
        current.total_bytes != limits.total_bytes) {
      versions_->SetLimits(limits);
    }
  }
  versions_->SetStore(history_.get());
  queue_->WatchRulesFrom(history_.get());
  if (ending) return;
  // What Changed, the Changed! tooltips and the History options read the history.
  if (PageListView* list = view()) {
    list->change_summaries().SetStore(history_.get());
    emit list->selectionChanged();  // What Changed follows the selected page's versions
  }
  history_access_->SetOpened(history_.get());  // the dialogs open now take it up
  TellHistoryProblem();
  emit historyOpened();
}

void DesktopApp::TellHistoryProblem() {
  if (history_problem_.empty() || history_problem_told_ || window_ == nullptr) return;
  if (!window_->statusBar()->isVisible()) {
    window_->installEventFilter(this);  // told at the window's show
    return;
  }
  history_problem_told_ = true;
  window_->removeEventFilter(this);
  // Said once: until the bar's next message takes its place.
  window_->statusBar()->showMessage(
      MainWindow::HistoryProblemText(history_problem_, history_ != nullptr));
}

bool DesktopApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Show) {
    // After the show itself, when the status bar's panes are visible.
    QMetaObject::invokeMethod(this, &DesktopApp::TellHistoryProblem, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

PageListView* DesktopApp::view() const { return window_ != nullptr ? window_->view() : nullptr; }

void DesktopApp::OpenStartFile(const std::string& argument) {
  // The argument is one path, blanks and all: the shell has split the command line already.
  std::string candidate = argument;
  if (candidate.empty() || !platform::FileExists(candidate)) {
    candidate = settings_.GetString(kSection, kLastDocument, kDefaultFile);
  }
  if (!candidate.empty() && platform::FileExists(candidate)) {
    OpenAtStart(candidate);
    return;
  }
  if (platform::FileExists(kDefaultFile)) {
    OpenAtStart(kDefaultFile);
    return;
  }
  NewFile(kDefaultFile);
}

void DesktopApp::OpenAtStart(const std::string& path) {
  const PageList::LoadResult result = document_->Open(path);
  EndLockWait();
  if (result == PageList::LoadResult::kLoaded) {
    AddRecentFile(document_->path());
    return;
  }
  // The list starts empty under the file's path; the file itself is kept (moved aside at
  // the first save of a changed list).
  ReportLoadFailure(path, result);
}

void DesktopApp::EndLockWait() {
  if (!lock_wait_shown_) return;
  lock_wait_shown_ = false;
  QApplication::restoreOverrideCursor();
}

bool DesktopApp::NewFile(const std::string& path) {
  const bool started = document_->StartNew(path);
  EndLockWait();
  if (!started) {
    prompt_.Show("Cannot create the pages file " + platform::AbsolutePath(path) + ": " +
                     document_->last_error() + ".",
                 platform::Prompt::Icon::kError, platform::Prompt::Buttons::kOk);
    return false;
  }
  document_->SetModifiedFlag();  // written at once: the file exists from now on
  AddRecentFile(document_->path());
  if (!document_->Save()) {
    ReportSaveFailure(document_->path());
    return false;
  }
  return true;
}

bool DesktopApp::SaveModified() {
  if (document_->IsModified() && document_->path().empty()) {
    OnFileSaveAs();
    if (document_->path().empty()) return true;  // not given a name: the changes are dropped
  }
  return SaveBeforeClosing(*document_, prompt_);
}

void DesktopApp::OnFileNew() {
  const std::string path =
      AskForFile(window_.get(), "Create new file", kNewFileFilter, compat::kPagesFileSuffix);
  if (path.empty() || !SaveModified()) return;
  NewFile(path);
  window_->UpdateRecentFileMenu();
  window_->UpdateCaption();
}

void DesktopApp::OnFileOpen() {
  const std::string path = AskForFile(window_.get(), "Open", kFilter, QString());
  if (!path.empty()) OpenDocumentFile(path);
}

bool DesktopApp::OpenDocumentFile(const std::string& path) {
  if (!SaveModified()) return false;  // the list stays, unsaved changes and all
  const PageList::LoadResult result = document_->Open(path);
  EndLockWait();
  const bool loaded = result == PageList::LoadResult::kLoaded;
  if (loaded) {
    AddRecentFile(document_->path());
  } else {
    ReportLoadFailure(path, result);
  }
  window_->UpdateRecentFileMenu();
  window_->UpdateCaption();
  return loaded;
}

void DesktopApp::OnOpenRecentFile(int index) {
  if (index < 0 || index >= static_cast<int>(recent_.paths().size())) return;
  const std::string path = recent_.paths()[static_cast<std::size_t>(index)];
  if (!OpenDocumentFile(path) && !platform::FileExists(path)) {
    // A file that is gone leaves the list.
    recent_.Remove(index);
    recent_.Write();
    window_->UpdateRecentFileMenu();
  }
}

void DesktopApp::OnFileSaveAs() {
  const std::string path =
      AskForFile(window_.get(), "Save As", kFilter, compat::kPagesFileSaveAsSuffix,
                 TextFromBytes(document_->path()));
  if (path.empty()) return;
  const bool saved = document_->SaveAs(path);
  EndLockWait();
  if (!saved) {
    ReportSaveFailure(platform::AbsolutePath(path));
    return;
  }
  AddRecentFile(document_->path());
  window_->UpdateRecentFileMenu();
  window_->UpdateCaption();
}

void DesktopApp::OnFileSave(bool explicit_command) {
  if (closed_ || !document_->IsModified()) return;
  if (document_->path().empty()) {
    if (explicit_command) OnFileSaveAs();
    return;
  }
  if (!explicit_command) {
    if (!document_->SaveInBackground()) OnSavePointWritten(false);
    return;
  }
  if (document_->Save()) {
    last_reported_save_error_.clear();
  } else {
    last_reported_save_error_ = document_->last_error();
    ReportSaveFailure(document_->path());
  }
  window_->UpdateCaption();
}

void DesktopApp::OnSavePointWritten(bool saved) {
  if (window_ == nullptr) return;  // ending: nothing left to tell
  window_->UpdateCaption();
  if (saved) {
    last_reported_save_error_.clear();
    return;
  }
  const std::string reason = document_->last_error();
  if (reason == last_reported_save_error_) return;
  last_reported_save_error_ = reason;
  // Told from the event loop: the end of a write may come while the UI thread runs the
  // workers' calls in the middle of other work, which a message box must not interrupt.
  QTimer::singleShot(0, this, [this, reason, path = document_->path()] {
    // A close, or a save that worked since, has said or mended it already.
    if (closed_ || !document_->IsModified() || document_->path() != path) return;
    ReportSaveFailure(path, reason);
  });
}

void DesktopApp::OnOpenRequest(const QString& path, bool show) {
  if (!path.isEmpty()) pending_open_ = path;
  pending_show_ = pending_show_ || show || !path.isEmpty();
  if (!open_pending_) {
    open_pending_ = true;
    QTimer::singleShot(0, this, &DesktopApp::ProcessOpenRequest);
  }
}

void DesktopApp::ProcessOpenRequest() {
  if (closed_) return;
  // A dialog may hold a page of the list; the list is replaced once it has closed.
  if (QApplication::activeModalWidget() != nullptr) {
    QTimer::singleShot(kOpenRequestRetryMs, this, &DesktopApp::ProcessOpenRequest);
    return;
  }
  open_pending_ = false;
  const QString path = pending_open_;
  const bool show = pending_show_;
  pending_open_.clear();
  pending_show_ = false;
  if (show) window_->RestoreFromTray();
  if (!path.isEmpty()) OpenDocumentFile(PathOf(path));
}

bool DesktopApp::OnFrameClosing() {
  if (closed_) return true;
  if (!SaveModified()) return false;
  document_->Close();
  closed_ = true;
  window_->SavePlacement();
  window_->tray_icon()->hide();
  recent_.Write();
  emit closed();
  return true;
}

void DesktopApp::ReportLoadFailure(const std::string& path, PageList::LoadResult result) {
  const std::string reason = result == PageList::LoadResult::kNotAPagesFile
                                 ? std::string("it is not a pages file")
                                 : document_->last_error();
  prompt_.Show("Cannot open the pages file " + platform::AbsolutePath(path) + ": " +
                   (reason.empty() ? std::string("it cannot be read") : reason) + ".",
               platform::Prompt::Icon::kError, platform::Prompt::Buttons::kOk);
}

void DesktopApp::ReportSaveFailure(const std::string& path) {
  ReportSaveFailure(path, document_->last_error());
}

void DesktopApp::ReportSaveFailure(const std::string& path, const std::string& reason) {
  prompt_.Show("Cannot save the pages list to " + path + ": " +
                   (reason.empty() ? std::string("the file cannot be written") : reason) +
                   ". The list stays as it is and is saved at the next chance.",
               platform::Prompt::Icon::kError, platform::Prompt::Buttons::kOk);
}

void DesktopApp::AddRecentFile(const std::string& path) {
  recent_.Add(path);
  recent_.Write();
}

}  // namespace pw
