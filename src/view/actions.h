#pragma once

#include <map>
#include <vector>

#include <QObject>
#include <QString>

class QAction;

namespace pw {

// The commands of the main window's menus and keys. Each QAction carries its command's
// name as its objectName ("file.new"), by which tests and help find it; code finds it by
// this enum.
enum CommandId : int {
  kIdFileNew,
  kIdFileOpen,
  kIdFileSave,  // Ctrl+S and the save points; no menu item
  kIdFileSaveAs,
  kIdFileMru1,  // to kIdFileMru1 + 3
  kIdFileMru4 = kIdFileMru1 + 3,
  kIdAppExit,
  kIdImportBookmarks,
  kIdEditCut,
  kIdEditCopy,
  kIdEditPaste,
  kIdEditDelete,
  kIdAddPage,
  kIdMarkAllSeen,
  kIdEditProperties,
  kIdWhatChanged,
  kIdViewStatusBar,
  kIdViewLargeIcons,
  kIdViewDetails,
  kIdViewAllPages,
  kIdViewOnlyUpdated,
  kIdScanSelected,
  kIdScanAll,
  kIdOptions,
  kIdHelpContents,
  kIdHelpUsing,
  kIdHomePage,
  kIdAppAbout,
  kIdHelp,         // F1; no menu item
  kIdContextHelp,  // Shift+F1; no menu item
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

  // The action of a command; null for an id that is not a command.
  QAction* Find(int id) const;
  // The action of a command's name ("edit.add-page"); null for a name no command has.
  QAction* Find(const QString& name) const;
  QAction* operator[](int id) const { return Find(id); }
  // Every action in menu order.
  const std::vector<QAction*>& all() const { return order_; }

 private:
  std::map<int, QAction*> actions_;
  std::map<QString, QAction*> by_name_;
  std::vector<QAction*> order_;
};

}  // namespace pw
