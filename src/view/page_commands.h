#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QAction;
class QMainWindow;
class QMenu;
class QProgressDialog;
class QWidget;

namespace pw {

namespace platform {
class Prompt;
class Shell;
}  // namespace platform
class ActionCollection;
class PageRecord;
class PageList;
class PageListView;

// The context menu's own commands, by the names their items carry (their help topics
// are found by them); Cut and Copy there are the Edit menu's.
inline constexpr const char* kContextOpen = "page.open";
inline constexpr const char* kContextProperties = "page.properties";
inline constexpr const char* kContextDelete = "page.delete";
inline constexpr const char* kContextRename = "page.rename";
inline constexpr const char* kContextScanNow = "page.scan-now";
inline constexpr const char* kContextMarkAsSeen = "page.mark-seen";
inline constexpr const char* kContextCommands[] = {kContextOpen,    kContextProperties,
                                                   kContextDelete,  kContextRename,
                                                   kContextScanNow, kContextMarkAsSeen};

// The help topic's identifier of a command's name ("command.edit.add-page").
QString CommandTopic(const QString& name);

// What the user does to pages in the window: Open, Rename, Delete, Scan Now, Mark as Seen
// and Properties from the menus, the context menu, the keys and the mouse, with the
// enabling rule of each; and the window's own commands that open dialogs, import
// bookmarks, start the browser on the home page and show help. Connects itself to the
// view's signals and the collection's actions (Cut, Copy and Paste, with their enabling,
// are the clipboard commands'). Commands over several pages collect them
// first, so each selected page is reached even when its row leaves the list on the way.
// UI thread only; everything it is given must outlive it.
class PageCommands final : public QObject {
  Q_OBJECT

 public:
  PageCommands(PageList& document, PageListView& view, ActionCollection& actions,
               platform::Prompt& prompt, platform::Shell& shell, QMainWindow* frame);
  ~PageCommands() override;
  PageCommands(const PageCommands&) = delete;
  PageCommands& operator=(const PageCommands&) = delete;

  // The commands, as the actions and the view's signals run them.
  void Open();
  void Properties();
  // The What Changed window of the one selected page, made or brought to the front.
  void WhatChanged();
  void DeleteSelected();  // the context menu's Delete: no questions, the wait cursor
  void DeleteCommand();   // Edit > Delete and Del: a key for the label editor while one is open
  void Rename();
  void ScanSelected();
  void MarkSelectedSeen();
  void ImportBookmarksFile();
  // The bookmarks at `path` as the import command reads a chosen file.
  void ImportBookmarksFrom(const QString& path);
  // The window of an import's progress, with its Stop button; it shows itself once the
  // import has run for a moment.
  static std::unique_ptr<QProgressDialog> MakeImportProgress(QWidget* owner);
  void HomePage();

  // The context menu for the selection, or null when no row is selected.
  std::unique_ptr<QMenu> BuildContextMenu();
  void ShowContextMenu(const QPoint& global_position);
  // The enabling rules, run whenever the selection may have changed.
  void UpdateEnabling();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Where the browser's start reports for Open (page) and Home Page (no page): hops to the
  // UI thread, and goes nowhere once the commands are gone.
  std::function<void(const std::string& failure)> OpenReply(PageRecord* page);
  // An open reached the browser (`failure` empty): the page, if still listed, is marked
  // seen; otherwise the user is told why and the page stays as it was.
  void OnOpened(PageRecord* page, const std::string& failure);
  void OnLabelEdited(PageRecord* page, const QString& text);
  void OnLabelEditCancelled(PageRecord* page);
  void Connect(int id, void (PageCommands::*handler)());
  void InstallHelp();
  // Whether the history keeps a version of the page (looked up once per check of it).
  bool HasVersions(PageRecord* page);
  // The history was written: What Changed and the open What Changed windows of its pages
  // follow it.
  void OnHistoryWritten(const std::vector<std::string>& urls, const std::string& renamed_to);
  void ReloadChangeWindows();

  PageList& document_;
  PageListView& view_;
  ActionCollection& actions_;
  platform::Prompt& prompt_;
  platform::Shell& shell_;
  QMainWindow* frame_;
  QString import_folder_;  // of the file the last import read
  // The open What Changed windows, by the URL of their page.
  std::map<std::string, QPointer<QWidget>> change_windows_;
  struct ReplyTarget;
  std::shared_ptr<ReplyTarget> reply_target_;
};

}  // namespace pw
