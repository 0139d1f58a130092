#include "view/actions.h"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QString>

namespace pw {
namespace {

struct ActionDefinition {
  int id;
  const char* text;
  const char* prompt;  // the status-bar text while the item is highlighted
  const char* tip;     // the short name, where the command has one
  QList<QKeySequence> keys;
  bool checkable;
};

const std::vector<ActionDefinition>& Definitions() {
  using K = QKeySequence;
  // clang-format off
  static const std::vector<ActionDefinition> definitions = {
      {kIdFileNew, "&New", "Create an empty list of pages", nullptr, {}, false},
      {kIdFileOpen, "&Open...", "Open an existing document", nullptr, {}, false},
      {kIdFileSaveAs, "&Save As...", "Save the list of pages with a new name", nullptr, {}, false},
      {kIdImportBookmarks, "&Netscape Bookmarks File", "Add new items from a Netscape bookmarks file.",
       nullptr, {}, false},
      {kIdFileMru1, "recent file 1", "Open this document", nullptr, {}, false},
      {kIdFileMru1 + 1, "recent file 2", "Open this document", nullptr, {}, false},
      {kIdFileMru1 + 2, "recent file 3", "Open this document", nullptr, {}, false},
      {kIdFileMru1 + 3, "recent file 4", "Open this document", nullptr, {}, false},
      {kIdAppExit, "E&xit", "Quit the application; prompts to save documents", nullptr, {}, false},
      {kIdEditCut, "Cu&t", "Cut the selection and put it on the Clipboard", "Cut",
       {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)}, false},
      {kIdEditCopy, "&Copy", "Copy the selection and put it on the Clipboard", "Copy",
       {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)}, false},
      {kIdEditPaste, "&Paste", "Insert Clipboard contents", "Paste",
       {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)}, false},
      {kIdEditDelete, "&Delete", "Delete the current selection", "Delete", {K(Qt::Key_Delete)},
       false},
      {kIdAddPage, "&Add Page...", "Add a new page to the list of pages to be scanned", nullptr,
       {K(Qt::Key_Insert)}, false},
      {kIdMarkAllSeen, "Mark All Pages as Seen", "Mark all pages as seen", nullptr, {}, false},
      {kIdEditProperties, "Prop&erties...", "Displays the properties of the selected item.",
       nullptr, {K(Qt::ALT | Qt::Key_Return), K(Qt::ALT | Qt::Key_Enter)}, false},
      {kIdViewStatusBar, "&Status Bar", "Show or hide the status bar", nullptr, {}, true},
      {kIdViewLargeIcons, "&Large Icons", "Display items by using large icons.", nullptr, {}, true},
      {kIdViewDetails, "&Details", "Displays information about each item in the window.", nullptr,
       {}, true},
      {kIdViewAllPages, "&All Pages", "Show all pages", nullptr, {}, true},
      {kIdViewOnlyUpdated, "&Only Updated Pages", "Show only pages whose contents have changed",
       nullptr, {}, true},
      {kIdScanSelected, "Scan Se&lected Now", "Scan the selected page now", "Scan page", {}, false},
      {kIdScanAll, "&Scan All Now", "Scan all the pages now", "Scan all", {}, false},
      {kIdOptions, "&Options...", "Open the program options dialog", nullptr, {}, false},
      {kIdHelpContents, "&Contents", "List Help topics", nullptr, {}, false},
      {kIdHelpUsing, "&Using Help", "Display instructions about how to use help", nullptr, {}, false},
      {kIdHomePage, "Pagewarden Home Page", "Launches your web browser with the Pagewarden home page",
       nullptr, {}, false},
      {kIdAppAbout, "&About Pagewarden...", "Display program information, version number and copyright",
       nullptr, {}, false},
      // Keys without a menu item.
      {kIdFileSave, "Save", "", nullptr, {K(Qt::CTRL | Qt::Key_S)}, false},
      {kIdHelp, "Help", "", nullptr, {K(Qt::Key_F1)}, false},
      {kIdContextHelp, "Help on an item", "", nullptr, {K(Qt::SHIFT | Qt::Key_F1)}, false},
  };
  // clang-format on
  return definitions;
}

}  // namespace

ActionCollection::ActionCollection(QObject* parent) : QObject(parent) {
  for (const ActionDefinition& definition : Definitions()) {
    auto* action = new QAction(QString::fromUtf8(definition.text), this);
    action->setObjectName(QString::number(definition.id));
    action->setStatusTip(QString::fromUtf8(definition.prompt));
    if (definition.tip != nullptr) action->setToolTip(QString::fromUtf8(definition.tip));
    action->setShortcuts(definition.keys);
    action->setCheckable(definition.checkable);
    action->setEnabled(false);  // until the command's handler is connected
    actions_[definition.id] = action;
    order_.push_back(action);
  }
}

QAction* ActionCollection::Find(int id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

}  // namespace pw
