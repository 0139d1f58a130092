#include "app/main_window.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "app/desktop_app.h"
#include "dialogs/text_bytes.h"
#include "platform/compat_names.h"
#include "platform/settings.h"
#include "view/actions.h"
#include "view/exchange_commands.h"
#include "view/icons.h"
#include "view/page_commands.h"
#include "view/page_list_view.h"
#include "view/scan_timers.h"

namespace pw {
namespace {

constexpr auto& kSection = compat::kSettingsSection;
constexpr char kWindowPos[] = "WindowPos";
constexpr char kTitle[] = "Pagewarden";
constexpr char kIdlePrompt[] = "For Help, press F1";
constexpr QSize kDefaultSize(760, 480);
constexpr QSize kMinimumSize(240, 160);
// A saved window must show at least this much of itself on some screen to stay where it was.
constexpr int kMinimumVisible = 48;
constexpr int kNotificationMs = 10000;

bool TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace

MainWindow::MainWindow(DesktopApp& app, bool start_hidden, bool start_minimized)
    : app_(app), start_hidden_(start_hidden), start_minimized_(start_minimized) {
  setObjectName("MainWindow");
  setWindowIcon(ProgramIcon());
  actions_ = new ActionCollection(this);
  addActions(QList<QAction*>(actions_->all().begin(), actions_->all().end()));
  ReadPlacement();

  BuildView();
  BuildStatusBar();
  BuildTrayIcon();
  FollowView();
  StartScanTimers();

  move_end_.setSingleShot(true);
  move_end_.setInterval(kMoveEndMs);
  connect(&move_end_, &QTimer::timeout, this, &MainWindow::OnMoveEnd);

  app_.scan_queue().AttachStatusSink(this);
  UpdateCaption();
}

MainWindow::~MainWindow() {
  delete scan_timers_;  // before the view it reads
  app_.scan_queue().DetachStatusSink(this);
  tray_->hide();
}

void MainWindow::BuildView() {
  view_ = new PageListView(app_.document(), app_.settings(), *actions_, &app_.scheduler(), this);
  setCentralWidget(view_);
  new ExchangeCommands(*view_, *actions_, app_.prompt(), this);
  BuildMenus();
  commands_ = std::make_unique<PageCommands>(app_.document(), *view_, *actions_, app_.prompt(),
                                             shell_, this);
}

void MainWindow::BuildStatusBar() {
  message_pane_ = new QLabel(QString::fromUtf8(kIdlePrompt), this);
  message_pane_->setObjectName("messagePane");
  // The count from the start, in the words of every later report: the help promises the
  // number of open connections here, never another word for none.
  const ScanQueue& queue = app_.scan_queue();
  connections_pane_ =
      new QLabel(OpenConnectionsText(queue.RunningCount() + queue.WaitingCount()), this);
  connections_pane_->setObjectName("connectionsPane");
  connections_pane_->setFrameShape(QFrame::Panel);
  connections_pane_->setFrameShadow(QFrame::Sunken);
  // 140 pixels, or what a long list's count takes in this desktop's font, so that the text
  // is never cut short.
  const int count_width =
      connections_pane_->fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestCount)) +
      2 * connections_pane_->frameWidth() + 2 * connections_pane_->margin() + 6;
  connections_pane_->setFixedWidth(std::max(kConnectionsPaneWidth, count_width));
  statusBar()->addWidget(message_pane_, 1);
  statusBar()->addPermanentWidget(connections_pane_);

  // Why the current page is unavailable, in place of the idle prompt while it is current;
  // menu prompts still show over it, and it comes back after them.
  connect(view_, &PageListView::currentReasonChanged, this, [this](const QString& text) {
    message_pane_->setText(text.isEmpty() ? QString::fromUtf8(kIdlePrompt) : text);
  });

  QAction* status_bar = actions_->Find(kIdViewStatusBar);
  status_bar->setChecked(true);
  status_bar->setEnabled(true);
  connect(status_bar, &QAction::toggled, statusBar(), &QWidget::setVisible);

  connections_frame_.setSingleShot(true);
  connections_frame_.setInterval(kStatusFrameMs);
  connect(&connections_frame_, &QTimer::timeout, this, [this] {
    if (connections_pane_->text() == connections_text_) return;
    connections_pane_->setText(connections_text_);
    connections_frame_.start();
  });
}

void MainWindow::BuildTrayIcon() {
  // Added whether or not a tray runs now: one that starts later takes the icon then.
  tray_ = new QSystemTrayIcon(ProgramIcon(), this);
  tray_->setObjectName("trayIcon");
  tray_->setToolTip(QString::fromUtf8(kTitle));
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // A StatusNotifierItem tray reports a click as Trigger and never a double-click.
            if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
              RestoreFromTray();
            }
          });
  connect(tray_, &QSystemTrayIcon::messageClicked, this, &MainWindow::RestoreFromTray);
  tray_->show();
}

void MainWindow::FollowView() {
  connect(view_, &PageListView::changedCountChanged, this, &MainWindow::OnChangedCount);
  // A command's changes come with several hints, the modified flag often after them: the
  // caption follows once the command is done.
  connect(view_, &PageListView::updated, this, [this] {
    if (caption_pending_) return;
    caption_pending_ = true;
    QTimer::singleShot(0, this, &MainWindow::UpdateCaption);
  });
  OnChangedCount(view_->ChangedCount());
}

void MainWindow::StartScanTimers() {
  scan_timers_ = new ScanTimers(app_.scheduler(), *view_, this);
  connect(scan_timers_, &ScanTimers::pagesTurnedChanged, this, &MainWindow::ShowPagesChanged);
}

void MainWindow::BuildMenus() {
  ActionCollection& a = *actions_;
  file_menu_ = menuBar()->addMenu("&File");
  file_menu_->addAction(a[kIdFileNew]);
  file_menu_->addAction(a[kIdFileOpen]);
  file_menu_->addAction(a[kIdFileSaveAs]);
  file_menu_->addSeparator();
  QMenu* import = file_menu_->addMenu("&Import");
  import->addAction(a[kIdImportBookmarks]);
  file_menu_->addSeparator();
  for (int i = 0; i < kRecentFileCount; ++i) file_menu_->addAction(a[kIdFileMru1 + i]);
  file_menu_->addSeparator();
  file_menu_->addAction(a[kIdAppExit]);

  QMenu* edit = menuBar()->addMenu("&Edit");
  edit->addAction(a[kIdEditCut]);
  edit->addAction(a[kIdEditCopy]);
  edit->addAction(a[kIdEditPaste]);
  edit->addAction(a[kIdEditDelete]);
  edit->addSeparator();
  edit->addAction(a[kIdAddPage]);
  edit->addAction(a[kIdMarkAllSeen]);
  edit->addSeparator();
  edit->addAction(a[kIdWhatChanged]);
  edit->addAction(a[kIdEditProperties]);

  QMenu* view = menuBar()->addMenu("&View");
  view->addAction(a[kIdViewStatusBar]);
  view->addSeparator();
  view->addAction(a[kIdViewLargeIcons]);
  view->addAction(a[kIdViewDetails]);
  view->addSeparator();
  view->addAction(a[kIdViewAllPages]);
  view->addAction(a[kIdViewOnlyUpdated]);

  QMenu* tools = menuBar()->addMenu("&Tools");
  tools->addAction(a[kIdScanSelected]);
  tools->addAction(a[kIdScanAll]);
  tools->addSeparator();
  tools->addAction(a[kIdOptions]);

  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction(a[kIdHelpContents]);
  help->addAction(a[kIdHelpUsing]);
  help->addSeparator();
  help->addAction(a[kIdHomePage]);
  help->addSeparator();
  help->addAction(a[kIdAppAbout]);

  // The document's own commands follow what the list holds whenever it changes, not only
  // when a menu opens: their keys, the menus and assistive technologies all find them as
  // they are. Each update costs the same whatever the list's length: the view keeps the
  // count of changed pages.
  connect(view_, &PageListView::changedCountChanged, this, &MainWindow::UpdateDocumentCommands);
  connect(view_, &PageListView::updated, this, &MainWindow::UpdateDocumentCommands);
  connect(a[kIdScanAll], &QAction::triggered, this, [this] { app_.document().ScanAllNow(); });
  connect(a[kIdMarkAllSeen], &QAction::triggered, this,
          [this] { app_.document().MarkAllPagesAsSeen(); });
  UpdateDocumentCommands();
}

void MainWindow::UpdateDocumentCommands() {
  actions_->Find(kIdScanAll)->setEnabled(app_.document().CanScanAllNow());
  actions_->Find(kIdMarkAllSeen)->setEnabled(view_->ChangedCount() > 0);
}

void MainWindow::UpdateRecentFileMenu() {
  const std::vector<std::string>& paths = app_.recent_files().paths();
  const QString current = QDir::currentPath();
  for (int i = 0; i < kRecentFileCount; ++i) {
    QAction* action = actions_->Find(kIdFileMru1 + i);
    if (i < static_cast<int>(paths.size())) {
      QString name = app_.recent_files().DisplayName(i, current);
      name.replace('&', "&&");
      action->setText(QString("&%1 %2").arg(i + 1).arg(name));
      action->setVisible(true);
      action->setEnabled(true);
    } else if (i == 0) {
      action->setText("Recent File");  // a greyed place for an empty list
      action->setVisible(true);
      action->setEnabled(false);
    } else {
      action->setVisible(false);
    }
  }
}

void MainWindow::ReadPlacement() {
  resize(kDefaultSize);
  setMinimumSize(kMinimumSize);
  WindowPlacement placement;
  const std::string text = app_.settings().GetString(kSection, kWindowPos, "");
  if (text.empty() || !ParseWindowPos(text, &placement)) return;
  QRect rect(placement.left, placement.top, placement.right - placement.left,
             placement.bottom - placement.top);
  rect.setSize(rect.size().expandedTo(kMinimumSize));
  // A rectangle saved on a screen that is gone comes onto the primary screen.
  bool visible = false;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect shown = screen->availableGeometry().intersected(rect);
    if (shown.width() >= kMinimumVisible && shown.height() >= kMinimumVisible) visible = true;
  }
  if (!visible && QGuiApplication::primaryScreen() != nullptr) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    rect.setSize(rect.size().boundedTo(area.size()));
    rect.moveCenter(area.center());
  }
  move(rect.topLeft());
  resize(rect.size());
  normal_rect_ = rect;
  start_placement_ = placement;
  has_placement_ = true;
}

void MainWindow::ShowAtStart() {
  if (normal_rect_.isNull()) normal_rect_ = QRect(pos(), size());
  if (start_hidden_) return;  // only the tray icon; the saved show state is not applied
  const unsigned state = start_minimized_ ? WindowPlacement::kShowMinimized
                         : has_placement_ ? start_placement_.show
                                          : WindowPlacement::kShowNormal;
  // The state the window starts in is no command of the user's: no save point.
  showing_at_start_ = true;
  if (state == WindowPlacement::kShowMaximized) {
    showMaximized();
  } else if (state == WindowPlacement::kShowMinimized) {
    showMinimized();
  } else {
    show();
  }
  showing_at_start_ = false;
}

void MainWindow::RestoreFromTray() {
  if (was_maximized_) {
    showMaximized();
  } else {
    showNormal();
  }
  raise();
  activateWindow();
}

QString MainWindow::OpenConnectionsText(int count) {
  return QString("%1 open connections.").arg(count);
}

void MainWindow::OnOpenConnections(int count) {
  connections_text_ = OpenConnectionsText(count);
  if (connections_frame_.isActive()) return;      // shown when the frame ends
  connections_pane_->setText(connections_text_);  // drawn with the window's next paint
  connections_frame_.start();
}

void MainWindow::OnChangedCount(int count) {
  const bool changed = count != 0;
  if (changed == changed_icon_) return;
  tray_->setIcon(changed ? ChangedIcon() : ProgramIcon());
  tray_->setToolTip(QString::fromUtf8(kTitle));
  changed_icon_ = changed;
}

QString MainWindow::HistoryProblemText(const std::string& reason, bool kept) {
  return (kept ? QStringLiteral("History of pages: %1.")
               : QStringLiteral("History of pages not kept: %1."))
      .arg(TextFromBytes(reason));
}

QString MainWindow::ChangedPagesText(const QStringList& descriptions) {
  const qsizetype count = descriptions.size();
  QStringList names = descriptions.mid(0, ScanTimers::kNamedInNotice);
  for (QString& name : names) {
    if (name.isEmpty()) name = "(no description)";
  }
  if (count > ScanTimers::kNamedInNotice) names.push_back("...");
  return QString("%1 %2 changed: %3")
      .arg(count)
      .arg(count == 1 ? "page" : "pages")
      .arg(names.join(", "));
}

void MainWindow::ShowPagesChanged(const QStringList& descriptions) {
  if (descriptions.isEmpty() || !tray_->isVisible() || !QSystemTrayIcon::supportsMessages()) return;
  tray_->showMessage(QString::fromUtf8(kTitle), ChangedPagesText(descriptions), ChangedIcon(),
                     kNotificationMs);
}

void MainWindow::UpdateCaption() {
  caption_pending_ = false;
  const PageList& document = app_.document();
  // Qt puts the file's name, the modified mark and the program's name together.
  setWindowFilePath(document.path().empty() ? QString("Untitled") : TextFromBytes(document.path()));
  setWindowModified(document.IsModified());
}

void MainWindow::SavePlacement() {
  WindowPlacement placement;
  // Hidden in the tray, the window counts as what it was before it went there.
  const bool in_tray = isHidden();
  const bool maximized = in_tray ? was_maximized_ : isMaximized();
  placement.flags = maximized ? WindowPlacement::kMaximizedFlag : 0;
  placement.show = !in_tray && isMinimized() ? WindowPlacement::kShowMinimized
                   : maximized               ? WindowPlacement::kShowMaximized
                                             : WindowPlacement::kShowNormal;
  const QRect rect = normal_rect_.isNull() ? QRect(pos(), size()) : normal_rect_;
  placement.left = rect.left();
  placement.top = rect.top();
  placement.right = rect.left() + rect.width();
  placement.bottom = rect.top() + rect.height();
  app_.settings().SetString(kSection, kWindowPos, FormatWindowPos(placement));
}

void MainWindow::NoteNormalRect() {
  if (isVisible() &&
      (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0) {
    normal_rect_ = QRect(pos(), size());
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  // A close that comes while a failed save asks Retry or Cancel waits for that answer.
  if (closing_) {
    event->ignore();
    return;
  }
  closing_ = true;
  move_end_.stop();
  closed_ = app_.OnFrameClosing();
  closing_ = false;
  if (closed_) {
    event->accept();
  } else {
    event->ignore();  // the user kept the list to save it elsewhere
  }
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || closing_ || showing_at_start_) return;
  const Qt::WindowStates state = windowState();
  if ((state & Qt::WindowMinimized) != 0) {
    if (TrayAvailable()) {
      // Hidden instead of minimised: no taskbar entry, only the tray icon. The state that
      // comes back is the one before the minimise.
      was_maximized_ =
          (state & Qt::WindowMaximized) != 0 ||
          (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMaximized) != 0;
      // The minimised flag stays until RestoreFromTray shows the window again: clearing it
      // on a hidden window would have the window system map it.
      QTimer::singleShot(0, this, [this] {
        hide();
        emit savePoint();
      });
      return;
    }
  } else {
    was_maximized_ = (state & Qt::WindowMaximized) != 0;
  }
  QTimer::singleShot(0, this, &MainWindow::savePoint);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A spontaneous show is the window system's restore of a minimised window, which keeps its
  // place; a window shown from hidden is mapped anew, and the window manager places it with
  // several moves and resizes (its frame, its position, the saved size or the maximised one),
  // possibly before the window is exposed. Those are no save points.
  if (event->spontaneous()) return;
  placing_ = true;
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  move_end_.start();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The exposure is where the placement's quiet time starts: events the window system sent
  // while the start kept the event loop busy come with it, not after a quiet time that
  // passed unseen.
  if (placing_ && event->type() == QEvent::Expose && watched == windowHandle()) {
    move_end_.start();
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::OnMoveEnd() {
  if (!placing_) {
    emit savePoint();
    return;
  }
  const QWindow* window = windowHandle();
  if (isVisible() && !isMinimized() && window != nullptr && !window->isExposed()) {
    move_end_.start();  // not on the screen yet: the window manager has still to place it
    return;
  }
  placing_ = false;
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  NoteNormalRect();
  if (isVisible()) move_end_.start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  NoteNormalRect();
  if (isVisible()) move_end_.start();
}

}  // namespace pw
