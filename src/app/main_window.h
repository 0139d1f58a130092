#pragma once

#include <memory>
#include <string>

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "app/window_placement.h"
#include "platform/posix_shell.h"
#include "scan/scan_queue.h"

class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace pw {

class ActionCollection;
class DesktopApp;
class PageListView;
class PageCommands;
class ScanTimers;

// The program's one window: the menu bar, the list view, the status bar (pane 0 the menu
// prompts and "For Help, press F1", pane 1 the count of open connections) and the icon in
// the desktop's tray. Minimising hides it to the tray when a tray exists; the tray icon
// brings it back and shows the changed-pages picture while any page is changed. Its scan
// timers drive the application's scan scheduler (the due pages queued every ten minutes and
// once at the start), and a pass's notice shows in the tray. Every window command (a move or resize
// once it ends, minimise, maximise, restore, close) is a save point; the start's own show and
// the window manager's placement of a window that is being shown are not the user's
// commands, and are none. Keeps "WindowPos". UI thread only; `app` must outlive it.
class MainWindow final : public QMainWindow, public StatusSink {
  Q_OBJECT

 public:
  static constexpr int kConnectionsPaneWidth = 140;
  // The widest text the connections pane has room for.
  static constexpr char kWidestCount[] = "99999 open connections.";
  // How long after the last move or resize event a move or resize counts as ended.
  static constexpr int kMoveEndMs = 400;
  // The shortest time between two changes of the connections pane.
  static constexpr int kStatusFrameMs = 16;

  // `start_hidden`: only the tray icon at first; `start_minimized`: minimised at first.
  MainWindow(DesktopApp& app, bool start_hidden, bool start_minimized);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window as "WindowPos" and the start say: hidden with only the tray icon when
  // started hidden, else normal, maximised or minimised.
  void ShowAtStart();
  // Shows the window in the state it had before it was hidden or minimised, in front.
  void RestoreFromTray();

  // The scan queue's count of open connections, shown in pane 1 as OpenConnectionsText:
  // set at once when the pane has not changed for a frame, else kept and set when the frame
  // is over (the latest count wins), and drawn with the window's next paint, so that a busy
  // scan redraws the pane at most once a frame.
  void OnOpenConnections(int count) override;
  // The view's count of changed pages: the tray icon switches when it moves between zero
  // and non-zero, and only then.
  void OnChangedCount(int count);
  // One desktop notification naming the pages that a pass of scans turned "Changed!".
  void ShowPagesChanged(const QStringList& descriptions);
  // The file name, "Pagewarden" and the modified mark.
  void UpdateCaption();
  void UpdateRecentFileMenu();
  // Writes "WindowPos" from the window's state and its last normal rectangle.
  void SavePlacement();

  PageListView* view() const { return view_; }
  PageCommands& commands() const { return *commands_; }
  ActionCollection& actions() const { return *actions_; }
  QSystemTrayIcon* tray_icon() const { return tray_; }
  bool changed_icon() const { return changed_icon_; }
  QLabel* message_pane() const { return message_pane_; }
  QLabel* connections_pane() const { return connections_pane_; }
  // The rectangle "WindowPos" keeps: frame position and client size while neither
  // maximised nor minimised.
  QRect normal_rect() const { return normal_rect_; }
  // Whether the window manager has placed the window since it was last shown: from then on
  // a move or resize is the user's, and its end a save point. A window placed is exposed
  // and has not moved or changed size for kMoveEndMs.
  bool placed() const { return !placing_; }
  // The status bar's word on the history of pages when opening it had trouble: `reason` as
  // the history gives it, and whether the history is kept all the same (a damaged one was
  // moved aside and a new one started).
  static QString HistoryProblemText(const std::string& reason, bool kept);
  // The text of a notification about pages turned "Changed!".
  static QString ChangedPagesText(const QStringList& descriptions);
  // Pane 1's text for `count` open connections, "%d open connections.": what every report
  // shows, and what the window shows before the first.
  static QString OpenConnectionsText(int count);

 signals:
  // A window command ended: the moment for the Save command.
  void savePoint();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The steps of the construction, in their order.
  void BuildView();
  void BuildMenus();
  void BuildStatusBar();
  void BuildTrayIcon();
  // The window follows the view's count of changed pages and its updates.
  void FollowView();
  void StartScanTimers();
  void ReadPlacement();
  void NoteNormalRect();
  // A move or resize has ended, or the placement after a show has.
  void OnMoveEnd();
  void UpdateDocumentCommands();

  DesktopApp& app_;
  ActionCollection* actions_ = nullptr;
  PageListView* view_ = nullptr;
  platform::PosixShell shell_;
  // The commands on pages and the dialogs; goes before the view, which it listens to.
  std::unique_ptr<PageCommands> commands_;
  ScanTimers* scan_timers_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QLabel* message_pane_ = nullptr;
  QLabel* connections_pane_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QTimer move_end_;
  QTimer connections_frame_;  // runs for a frame after each change of the pane
  QString connections_text_;  // the latest text for the pane, shown when the frame ends
  WindowPlacement start_placement_;
  bool has_placement_ = false;
  bool start_hidden_ = false;
  bool start_minimized_ = false;
  bool caption_pending_ = false;
  bool changed_icon_ = false;
  bool was_maximized_ = false;  // the state a window hidden to the tray comes back in
  bool closing_ = false;        // the closing steps run (and may be asking)
  bool closed_ = false;         // the list has closed: the window goes
  // From a show until the window manager has placed the window (placed()).
  bool placing_ = false;
  bool showing_at_start_ = false;  // ShowAtStart's own change of the window's state
  QRect normal_rect_;
};

}  // namespace pw
