#include "view/page_commands.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTreeView>
#include <QWhatsThis>

#include "dialogs/dialog_units.h"
#include "dialogs/dialogs.h"
#include "dialogs/help.h"
#include "dialogs/history_access.h"
#include "dialogs/text_bytes.h"
#include "dialogs/what_changed_window.h"
#include "document/page_list.h"
#include "exchange/bookmarks_import.h"
#include "exchange/open_page.h"
#include "model/page_record.h"
#include "platform/busy_indicator.h"
#include "platform/prompt.h"
#include "scan/scan_queue.h"
#include "scan/version_keeper.h"
#include "view/actions.h"
#include "view/change_summaries.h"
#include "view/page_list_model.h"
#include "view/page_list_view.h"

namespace pw {
namespace {

constexpr const char* kUnableToOpenBookmarks = "Unable to open bookmarks file.";
constexpr const char* kWhatsThisPrompt = "Select an object on which to get Help";
// The import's progress is drawn at most this often; each drawing lets the window breathe.
constexpr int kProgressStepMs = 50;
constexpr int kProgressSteps = 1000;
constexpr int kProgressDelayMs = 500;  // a short import shows no progress at all

// Takes the list's current row away while a command makes rows leave the list in numbers,
// and gives it back afterwards if its page still has a row: each removal of the current
// row would move it on to the next with a layout of every row, which makes removing many
// rows quadratic. The selection stays as it is.
class CurrentRowAside {
 public:
  explicit CurrentRowAside(PageListView& view)
      : view_(view), selection_(*view.details_view()->selectionModel()) {
    const QModelIndex current = selection_.currentIndex();
    if (!current.isValid()) return;
    page_ = view_.model().PageAt(current.row());
    column_ = current.column();
    selection_.setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  ~CurrentRowAside() {
    // The page is only looked for, never touched: a deleted one has no row.
    const int row = page_ != nullptr ? view_.model().FindRow(page_) : -1;
    if (row >= 0) {
      selection_.setCurrentIndex(view_.model().index(row, column_), QItemSelectionModel::NoUpdate);
    }
  }
  CurrentRowAside(const CurrentRowAside&) = delete;
  CurrentRowAside& operator=(const CurrentRowAside&) = delete;

 private:
  PageListView& view_;
  QItemSelectionModel& selection_;
  const PageRecord* page_ = nullptr;
  int column_ = 0;
};

}  // namespace

QString CommandTopic(const QString& name) { return QStringLiteral("command.") + name; }

// The commands while they exist, for the browser's starts that report from other threads.
struct PageCommands::ReplyTarget {
  std::mutex mutex;
  PageCommands* commands = nullptr;  // guarded by mutex; null once they are gone
};

PageCommands::PageCommands(PageList& document, PageListView& view, ActionCollection& actions,
                           platform::Prompt& prompt, platform::Shell& shell, QMainWindow* frame)
    : QObject(nullptr),
      document_(document),
      view_(view),
      actions_(actions),
      prompt_(prompt),
      shell_(shell),
      frame_(frame),
      reply_target_(std::make_shared<ReplyTarget>()) {
  reply_target_->commands = this;
  if (VersionKeeper* keeper = document_.versions()) {
    // Heard on the keeper's writing thread, handled on this one.
    keeper->OnWritten([target = reply_target_](const VersionKeeper::Written& written) {
      std::lock_guard lock(target->mutex);
      if (PageCommands* commands = target->commands) {
        QMetaObject::invokeMethod(
            commands,
            [commands, urls = written.urls, renamed_to = written.renamed_to] {
              commands->OnHistoryWritten(urls, renamed_to);
            },
            Qt::QueuedConnection);
      }
    });
  }
  connect(&view_, &PageListView::openRequested, this, &PageCommands::Open);
  connect(&view_, &PageListView::contextMenuRequested, this, &PageCommands::ShowContextMenu);
  connect(&view_, &PageListView::labelEdited, this, &PageCommands::OnLabelEdited);
  connect(&view_, &PageListView::labelEditCancelled, this, &PageCommands::OnLabelEditCancelled);
  connect(&view_, &PageListView::selectionChanged, this, &PageCommands::UpdateEnabling);
  connect(&view_, &PageListView::updated, this, &PageCommands::UpdateEnabling);

  Connect(kIdEditProperties, &PageCommands::Properties);
  Connect(kIdWhatChanged, &PageCommands::WhatChanged);
  Connect(kIdEditDelete, &PageCommands::DeleteCommand);
  Connect(kIdScanSelected, &PageCommands::ScanSelected);
  Connect(kIdImportBookmarks, &PageCommands::ImportBookmarksFile);
  Connect(kIdHomePage, &PageCommands::HomePage);
  auto command = [this](int id, auto handler) {
    QAction* action = actions_.Find(id);
    connect(action, &QAction::triggered, this, handler);
    action->setEnabled(true);
  };
  command(kIdAddPage, [this] {
    // An address the list holds already: its row, if shown, is selected instead.
    if (PageRecord* listed = PromptNewPage(document_, frame_, "", "")) {
      if (const int row = view_.model().FindRow(listed); row >= 0) view_.SelectRow(row);
    }
  });
  command(kIdOptions, [this] {
    if (ShowOptions(document_, frame_, view_.change_summaries().store())) {
      document_.scan_queue().SetLimits(ConnectionLimits::Read(document_.settings()));
    }
    // Forget All and lower limits may have taken versions away.
    view_.change_summaries().ForgetAll();
    ReloadChangeWindows();
    UpdateEnabling();
  });
  command(kIdAppAbout, [this] { ShowAbout(frame_); });
  command(kIdHelpContents, [this] { ShowHelpContents(frame_); });
  command(kIdHelpUsing, [this] { ShowUsingHelp(frame_); });
  // F1 in the window itself: the help's contents; on a highlighted menu item, see
  // eventFilter.
  command(kIdHelp, [this] { ShowHelpContents(frame_); });
  command(kIdContextHelp, [this] {
    InstallHelp();
    QWhatsThis::enterWhatsThisMode();
    if (frame_ != nullptr) frame_->statusBar()->showMessage(QString::fromUtf8(kWhatsThisPrompt));
  });

  if (frame_ != nullptr) {
    frame_->installEventFilter(this);
    for (QMenu* menu : frame_->menuBar()->findChildren<QMenu*>()) menu->installEventFilter(this);
  }
  UpdateEnabling();
}

PageCommands::~PageCommands() {
  std::lock_guard lock(reply_target_->mutex);
  reply_target_->commands = nullptr;
}

void PageCommands::Connect(int id, void (PageCommands::*handler)()) {
  QAction* action = actions_.Find(id);
  connect(action, &QAction::triggered, this, handler);
}

void PageCommands::UpdateEnabling() {
  const int selected = view_.SelectedCount();
  for (int id : {kIdEditProperties, kIdScanSelected, kIdEditDelete}) {
    actions_.Find(id)->setEnabled(selected > 0);
  }
  for (int id : {kIdImportBookmarks, kIdHomePage}) actions_.Find(id)->setEnabled(true);
  // While the history is being opened the window says so, and shows the versions once it is.
  actions_.Find(kIdWhatChanged)
      ->setEnabled(selected == 1 &&
                   (HasVersions(view_.GetSelectedPage()) ||
                    HistoryAccess::StillOpening(view_.change_summaries().store())));
}

bool PageCommands::HasVersions(PageRecord* page) {
  return page != nullptr && view_.change_summaries().Of(page).count > 0;
}

void PageCommands::WhatChanged() {
  PageRecord* page = view_.GetSelectedPage();
  history::VersionStore* store = view_.change_summaries().store();
  if (page == nullptr || view_.SelectedCount() != 1) return;
  if (store == nullptr && !HistoryAccess::StillOpening(store)) return;
  std::string url;
  {
    PageLock lock(page->mutex());
    url = page->url;
  }
  const int row = view_.model().FindRow(page);
  const QString label = row >= 0 ? view_.model().RowAt(row).label() : TextFromBytes(url);
  QPointer<QWidget>& open = change_windows_[url];
  if (open != nullptr) {
    auto* window = static_cast<WhatChangedWindow*>(open.data());
    window->ReloadVersions();
  } else {
    open = new WhatChangedWindow(store, url, label, shell_, prompt_, frame_);
  }
  open->show();
  open->raise();
  open->activateWindow();
}

void PageCommands::OnHistoryWritten(const std::vector<std::string>& urls,
                                    const std::string& renamed_to) {
  // What Changed may have been worked out before the version was written.
  view_.change_summaries().ForgetUrls(urls);
  UpdateEnabling();
  if (change_windows_.empty()) return;
  for (const std::string& url : urls) {
    const auto it = change_windows_.find(url);
    if (it == change_windows_.end()) continue;
    const QPointer<QWidget> open = it->second;
    if (open == nullptr) {
      change_windows_.erase(it);  // closed since
      continue;
    }
    auto* window = static_cast<WhatChangedWindow*>(open.data());
    if (renamed_to.empty()) {
      window->ReloadVersions();
      continue;
    }
    // The history went to the edited URL, and the window goes along.
    change_windows_.erase(it);
    QPointer<QWidget>& there = change_windows_[renamed_to];
    if (there != nullptr) static_cast<WhatChangedWindow*>(there.data())->ReloadVersions();
    there = open;
    window->FollowUrl(renamed_to);
  }
}

void PageCommands::ReloadChangeWindows() {
  for (auto it = change_windows_.begin(); it != change_windows_.end();) {
    if (it->second == nullptr) {
      it = change_windows_.erase(it);
      continue;
    }
    static_cast<WhatChangedWindow*>(it->second.data())->ReloadVersions();
    ++it;
  }
}

void PageCommands::Open() {
  PageRecord* page = view_.GetSelectedPage();
  if (page == nullptr) return;
  PageLock lock(page->mutex());
  LaunchPage(*page, shell_, document_.browser_settings(), OpenReply(page));
}

std::function<void(const std::string&)> PageCommands::OpenReply(PageRecord* page) {
  return [target = reply_target_, page](const std::string& failure) {
    // Held while the call is posted, so the commands cannot go away in between.
    std::lock_guard lock(target->mutex);
    if (PageCommands* commands = target->commands) {
      QMetaObject::invokeMethod(
          commands, [commands, page, failure] { commands->OnOpened(page, failure); },
          Qt::QueuedConnection);
    }
  };
}

void PageCommands::OnOpened(PageRecord* page, const std::string& failure) {
  if (failure.empty()) {
    // The list may have lost the page, or been replaced, while the opener ran.
    if (page == nullptr || !document_.Contains(page)) return;
    document_.RecordPageOpened(*page);
    return;
  }
  prompt_.Show(failure + ".", platform::Prompt::Icon::kError, platform::Prompt::Buttons::kOk);
}

void PageCommands::Properties() {
  PageRecord* page = view_.GetSelectedPage();
  if (page == nullptr) return;
  // Held for as long as the sheet is open: a check of this page waits to store its results.
  PageLock lock(page->mutex());
  ShowPageProperties(document_, frame_, *page);
}

void PageCommands::DeleteSelected() {
  const std::vector<int> rows = view_.SelectedRows();
  if (rows.empty()) return;
  {
    platform::BusyScope busy;
    std::vector<PageRecord*> pages;
    pages.reserve(rows.size());
    for (int row : rows) pages.push_back(view_.model().PageAt(row));
    CurrentRowAside aside(view_);
    document_.RemovePages(pages);  // every row in a few ranges, one count
  }
  // The row that took the place of the last one deleted, or the new last row.
  const int last_row = rows.back() - static_cast<int>(rows.size() - 1);
  if (view_.model().rowCount() > 0) view_.SelectRow(last_row);
}

void PageCommands::DeleteCommand() {
  if (view_.SelectedCount() == 0) return;
  if (QWidget* editor = view_.LabelEditor()) {
    // Del while a label is edited deletes a character of it, never the page.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(editor, &press);
    QApplication::sendEvent(editor, &release);
    return;
  }
  {
    // A check that is storing the first page's results finishes first.
    platform::BusyScope busy;
    PageRecord* first = view_.GetSelectedPage();
    PageLock wait(first->mutex());
  }
  DeleteSelected();
}

void PageCommands::Rename() {
  if (PageRecord* page = view_.GetSelectedPage()) view_.EditLabel(page);
}

void PageCommands::OnLabelEdited(PageRecord* page, const QString& text) {
  if (!document_.Contains(page)) return;
  std::string description;
  {
    // Untouched bytes stay as they were.
    PageLock lock(page->mutex());
    description = BytesFromText(text, page->description);
  }
  document_.RenamePage(*page, description);
}

void PageCommands::OnLabelEditCancelled(PageRecord* page) { document_.CancelRename(page); }

void PageCommands::ScanSelected() {
  // Collected first: under Only Updated Pages a queued page's row leaves the list at once.
  // Queued in row order, the order in which they are then scanned, ahead of the pages that
  // wait for their turn: the user asked for these now.
  const std::vector<PageRecord*> pages = view_.SelectedPages();
  if (pages.empty()) return;
  platform::BusyScope busy;
  CurrentRowAside aside(view_);
  document_.ScanPages(pages, QueueOrder::kFirst);
}

void PageCommands::MarkSelectedSeen() {
  const std::vector<PageRecord*> pages = view_.SelectedPages();
  if (pages.empty()) return;
  {
    platform::BusyScope busy;
    // Under Only Updated Pages the rows leave the list, together at the end.
    CurrentRowAside aside(view_);
    document_.MarkPagesAsSeen(pages);
  }
  // Written at the next save point, or the pages would be "Changed!" again at the next start.
  document_.SetModifiedFlag();
}

void PageCommands::ImportBookmarksFile() {
  // In the folder of the last import, else the current one: never wherever another of the
  // program's file dialogs (Browse for a browser) was last.
  QFileDialog dialog(frame_, tr("Import"),
                     import_folder_.isEmpty() ? QDir::currentPath() : import_folder_);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Browsers of today write "bookmarks.html", older ones "bookmark.htm".
  dialog.setNameFilters({tr("Bookmarks (*.htm *.html)"), tr("All Files (*)")});
  dialog.setDefaultSuffix(QStringLiteral("htm"));
  SizeFileDialog(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  import_folder_ = QFileInfo(path).absolutePath();
  ImportBookmarksFrom(path);
}

std::unique_ptr<QProgressDialog> PageCommands::MakeImportProgress(QWidget* owner) {
  auto progress = std::make_unique<QProgressDialog>(tr("Importing bookmarks..."), tr("Stop"), 0,
                                                    kProgressSteps, owner);
  SetDialogFrame(progress.get(), false);
  progress->setWindowTitle(tr("Import"));
  progress->setWindowModality(Qt::WindowModal);
  progress->setMinimumDuration(kProgressDelayMs);
  progress->setAutoReset(false);
  progress->setAutoClose(false);
  FitCaption(progress.get());
  return progress;
}

void PageCommands::ImportBookmarksFrom(const QString& path) {
  const std::unique_ptr<QProgressDialog> progress = MakeImportProgress(frame_);
  progress->setValue(0);
  QElapsedTimer since;
  since.start();
  const ImportProgress report = [&](std::uint64_t read, std::uint64_t size) {
    if (since.elapsed() >= kProgressStepMs) {
      since.restart();
      progress->setValue(size == 0 ? 0 : static_cast<int>(read * kProgressSteps / size));
    }
    return !progress->wasCanceled();
  };
  ImportCounts counts;
  const bool opened =
      ImportBookmarks(document_, QFile::encodeName(path).toStdString(), &counts, report);
  progress->close();
  if (!opened) {
    prompt_.Show(kUnableToOpenBookmarks, platform::Prompt::Icon::kWarning,
                 platform::Prompt::Buttons::kOk);
    return;
  }
  // What became of the bookmarks, where the window's messages go, until the next one.
  if (frame_ != nullptr) {
    frame_->statusBar()->showMessage(QString::fromStdString(ImportSummaryText(counts)));
  }
}

void PageCommands::HomePage() {
  document_.browser_settings().Launch(HomePageAddress(document_.settings()), shell_,
                                      OpenReply(nullptr));
}

std::unique_ptr<QMenu> PageCommands::BuildContextMenu() {
  const int selected = view_.SelectedCount();
  if (selected == 0) return nullptr;
  bool changed = false;
  {
    PageRecord* first = view_.GetSelectedPage();
    PageLock lock(first->mutex());
    changed = first->changed != 0;
  }
  const bool one = selected == 1;
  auto menu = std::make_unique<QMenu>(&view_);
  menu->installEventFilter(this);
  auto add = [this, &menu](const QString& name, const char* text, bool enabled, auto handler) {
    QAction* action = menu->addAction(tr(text));
    action->setObjectName(name);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, handler);
  };
  // Cut and Copy are the Edit menu's commands, under their names.
  QAction* cut = actions_.Find(kIdEditCut);
  QAction* copy = actions_.Find(kIdEditCopy);
  add(kContextOpen, "&Open", one, &PageCommands::Open);
  QAction* what_changed = actions_.Find(kIdWhatChanged);
  add(what_changed->objectName(), "What C&hanged...", one && HasVersions(view_.GetSelectedPage()),
      [what_changed] { what_changed->trigger(); });
  menu->addSeparator();
  add(cut->objectName(), "C&ut", one, [cut] { cut->trigger(); });
  add(copy->objectName(), "&Copy", one, [copy] { copy->trigger(); });
  menu->addSeparator();
  add(kContextDelete, "&Delete", true, &PageCommands::DeleteSelected);
  add(kContextRename, "&Rename", one, &PageCommands::Rename);
  add(kContextScanNow, "&Scan Now", true, &PageCommands::ScanSelected);
  menu->addSeparator();
  if (changed) {
    add(kContextMarkAsSeen, "&Mark as Seen", true, &PageCommands::MarkSelectedSeen);
    menu->addSeparator();
  }
  add(kContextProperties, "&Properties", one, &PageCommands::Properties);
  return menu;
}

void PageCommands::ShowContextMenu(const QPoint& global_position) {
  std::unique_ptr<QMenu> menu = BuildContextMenu();
  if (menu) menu->exec(global_position);
}

void PageCommands::InstallHelp() {
  // The texts that What's This shows for the menu items and the list, looked up once.
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (QAction* action : actions_.all()) {
    action->setWhatsThis(HelpTopicText(CommandTopic(action->objectName())));
  }
  const QString window = HelpTopicText(QStringLiteral("topic.main-window"));
  for (QWidget* list : {static_cast<QWidget*>(view_.details_view()),
                        static_cast<QWidget*>(view_.icons_view()), static_cast<QWidget*>(&view_)}) {
    list->setWhatsThis(window);
  }
}

bool PageCommands::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LeaveWhatsThisMode && watched == frame_) {
    frame_->statusBar()->clearMessage();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* menu = qobject_cast<QMenu*>(watched);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (menu == nullptr || key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) {
    return false;
  }
  // F1 on a highlighted menu item: that command's topic.
  QAction* action = menu->activeAction();
  // A submenu's item has no command, so no topic of its own.
  const QString topic = action != nullptr && !action->objectName().isEmpty()
                            ? CommandTopic(action->objectName())
                            : QString();
  for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;) {
    popup->close();
    QWidget* next = QApplication::activePopupWidget();
    popup = next == popup ? nullptr : next;
  }
  if (!topic.isEmpty()) {
    ShowHelpTopic(frame_, topic);
  } else {
    ShowHelpContents(frame_);
  }
  return true;
}

}  // namespace pw
