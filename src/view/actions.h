#pragma once

#include <map>
#include <vector>

#include <QObject>

class QAction;

namespace pw {

// Command ids of the main window's menus and keys. Each QAction carries its id as its
// objectName ("57600"), so handlers, tests and help find a command by the number.
enum CommandId : int {
  kIdFileNew = 57600,
  kIdFileOpen = 57601,
  kIdFileSave = 57603,  // Ctrl+S and the save points; no menu item
  kIdFileSaveAs = 57604,
  kIdFileMru1 = 57616,  // to kIdFileMru1 + 3
  kIdAppExit = 57665,
  kIdImportBookmarks = 32778,
  kIdEditCut = 57635,
  kIdEditCopy = 57634,
  kIdEditPaste = 57637,
  kIdEditDelete = 32789,
  kIdAddPage = 32785,
  kIdMarkAllSeen = 32788,
  kIdEditProperties = 32775,
  kIdViewStatusBar = 59393,
  kIdViewLargeIcons = 32771,
  kIdViewDetails = 32774,
  kIdViewAllPages = 32782,
  kIdViewOnlyUpdated = 32783,
  kIdScanSelected = 32786,
  kIdScanAll = 32784,
  kIdOptions = 32787,
  kIdHelpContents = 57666,
  kIdHelpUsing = 57667,
  kIdHomePage = 32790,
  kIdAppAbout = 57664,
  kIdHelp = 57669,         // F1; no menu item
  kIdContextHelp = 57668,  // Shift+F1; no menu item
};

constexpr int kRecentFileCount = 4;

// Every command of the main window as one QAction, made here and nowhere else: its menu
// text with its mnemonic, its keys, its status-bar prompt, its check mark. The menus, the
// keys and the context menu share these objects; whoever carries out a command connects to
// its action's `triggered` and sets its enabled state. A command whose handler has not been
// connected stays disabled. The actions live as children of `parent`; UI thread only.
class ActionCollection final : public QObject {
  Q_OBJECT

 public:
  explicit ActionCollection(QObject* parent);

  // The action of a command id; null for an id that is not a command.
  QAction* Find(int id) const;
  QAction* operator[](int id) const { return Find(id); }
  // Every action in menu order.
  const std::vector<QAction*>& all() const { return order_; }

 private:
  std::map<int, QAction*> actions_;
  std::vector<QAction*> order_;
};

}  // namespace pw
