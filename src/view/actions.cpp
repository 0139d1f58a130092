/*
 * Builds the main window's commands from one static table and finds them again by id or by name.
 * The constructor walks the table once, makes a QAction from each row and files the same pointer
 * in two maps and a vector, so the three have to be filled together. Rows name no handler: the
 * actions start disabled and wait for other code to connect and enable them. A new command needs
 * an enum value and a row here.
 */
#include "view/actions.h"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QString>

namespace pw {
namespace {

// One row of the table. The strings are literals, so the plain pointers stay valid for the whole
// run.
struct ActionDefinition {
  // Has to be unique: a second row with the same id would take over the lookup by id, while
  // `order_` kept both actions.
  int id;
  const char* name;
  // An ampersand makes the letter after it the mnemonic, so "Cu&t" answers to T.
  const char* text;
  const char* prompt;  // the status-bar text while the item is highlighted
  const char* tip;     // the short name, where the command has one
  // The first sequence is the primary one, which a menu shows; the rest are alternatives, as
  // Shift+Delete is for Cut. Rows must not share a sequence: Qt treats one that fits two enabled
  // actions in the same window as ambiguous and triggers neither.
  QList<QKeySequence> keys;
  // Lets the action carry a check mark. Nothing here groups such actions, so checking Details does
  // not by itself uncheck Large Icons.
  bool checkable;
};

// Built on the first call and shared afterwards; row order becomes the order of `all()`. The
// recent files count up from kIdFileMru1, which is 4, so their rows have ids 4 to 7 and the last
// equals kIdFileMru4. Ids 5 and 6 have no enumerator of their own.
const std::vector<ActionDefinition>& Definitions() {
  using K = QKeySequence;
  // clang-format off
  static const std::vector<ActionDefinition> definitions = {
      {kIdFileNew, "file.new", "&New", "Create an empty list of pages", nullptr, {}, false},
      {kIdFileOpen, "file.open", "&Open...", "Open an existing document", nullptr, {}, false},
      {kIdFileSaveAs, "file.save-as", "&Save As...", "Save the list of pages with a new name", nullptr, {}, false},
      {kIdImportBookmarks, "file.import-bookmarks", "&Netscape Bookmarks File", "Add new items from a Netscape bookmarks file.",
       nullptr, {}, false},
      {kIdFileMru1, "file.recent-1", "recent file 1", "Open this document", nullptr, {}, false},
      {kIdFileMru1 + 1, "file.recent-2", "recent file 2", "Open this document", nullptr, {}, false},
      {kIdFileMru1 + 2, "file.recent-3", "recent file 3", "Open this document", nullptr, {}, false},
      {kIdFileMru1 + 3, "file.recent-4", "recent file 4", "Open this document", nullptr, {}, false},
      {kIdAppExit, "file.exit", "E&xit", "Quit the application; prompts to save documents", nullptr, {}, false},
      {kIdEditCut, "edit.cut", "Cu&t", "Cut the selection and put it on the Clipboard", "Cut",
       {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)}, false},
      {kIdEditCopy, "edit.copy", "&Copy", "Copy the selection and put it on the Clipboard", "Copy",
       {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)}, false},
      {kIdEditPaste, "edit.paste", "&Paste", "Insert Clipboard contents", "Paste",
       {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)}, false},
      {kIdEditDelete, "edit.delete", "&Delete", "Delete the current selection", "Delete", {K(Qt::Key_Delete)},
       false},
      {kIdAddPage, "edit.add-page", "&Add Page...", "Add a new page to the list of pages to be scanned", nullptr,
       {K(Qt::Key_Insert)}, false},
      {kIdMarkAllSeen, "edit.mark-all-seen", "Mark All Pages as Seen", "Mark all pages as seen", nullptr, {}, false},
      {kIdEditProperties, "edit.properties", "Prop&erties...", "Displays the properties of the selected item.",
       nullptr, {K(Qt::ALT | Qt::Key_Return), K(Qt::ALT | Qt::Key_Enter)}, false},
      {kIdWhatChanged, "page.what-changed", "What C&hanged...", "Show what changed between the kept versions of the selected page",
       nullptr, {K(Qt::CTRL | Qt::Key_H)}, false},
      {kIdViewStatusBar, "view.status-bar", "&Status Bar", "Show or hide the status bar", nullptr, {}, true},
      {kIdViewLargeIcons, "view.large-icons", "&Large Icons", "Display items by using large icons.", nullptr, {}, true},
      {kIdViewDetails, "view.details", "&Details", "Displays information about each item in the window.", nullptr,
       {}, true},
      {kIdViewAllPages, "view.all-pages", "&All Pages", "Show all pages", nullptr, {}, true},
      {kIdViewOnlyUpdated, "view.only-updated", "&Only Updated Pages", "Show only pages whose contents have changed",
       nullptr, {}, true},
      {kIdScanSelected, "tools.scan-selected", "Scan Se&lected Now", "Scan the selected page now", "Scan page", {}, false},
      {kIdScanAll, "tools.scan-all", "&Scan All Now", "Scan all the pages now", "Scan all", {}, false},
      {kIdOptions, "tools.options", "&Options...", "Open the program options dialog", nullptr, {}, false},
      {kIdHelpContents, "help.contents", "&Contents", "List Help topics", nullptr, {}, false},
      {kIdHelpUsing, "help.using-help", "&Using Help", "Display instructions about how to use help", nullptr, {}, false},
      {kIdHomePage, "help.home-page", "Pagewarden Home Page", "Launches your web browser with the Pagewarden home page",
       nullptr, {}, false},
      {kIdAppAbout, "help.about", "&About Pagewarden...", "Display program information, version number and copyright",
       nullptr, {}, false},
      // Keys without a menu item.
      {kIdFileSave, "file.save", "Save", "", nullptr, {K(Qt::CTRL | Qt::Key_S)}, false},
      {kIdHelp, "help.window", "Help", "", nullptr, {K(Qt::Key_F1)}, false},
      {kIdContextHelp, "help.whats-this", "Help on an item", "", nullptr, {K(Qt::SHIFT | Qt::Key_F1)}, false},
  };
  // clang-format on
  return definitions;
}

}  // namespace

ActionCollection::ActionCollection(QObject* parent) : QObject(parent) {
  for (const ActionDefinition& definition : Definitions()) {
    auto* action = new QAction(QString::fromUtf8(definition.text), this);
    action->setObjectName(QString::fromLatin1(definition.name));
    action->setStatusTip(QString::fromUtf8(definition.prompt));
    // When this is skipped, Qt derives the tooltip from the text, so a null tip does not mean an
    // empty one.
    if (definition.tip != nullptr) action->setToolTip(QString::fromUtf8(definition.tip));
    action->setShortcuts(definition.keys);
    action->setCheckable(definition.checkable);
    // Disabling silences the shortcuts as well, so a key does nothing before then.
    action->setEnabled(false);  // until the command's handler is connected
    actions_[definition.id] = action;
    // Keyed by the object name as it is now; renaming the action later would not move this entry.
    by_name_[action->objectName()] = action;
    order_.push_back(action);
  }
}

// Ids run on without a gap after the recent files: kIdFileMru1 + 4 is kIdAppExit, not null, so an
// index into the recent files must be checked against kRecentFileCount first.
QAction* ActionCollection::Find(int id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// Matches the whole name, case included: "file.New" finds nothing.
QAction* ActionCollection::Find(const QString& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

}  // namespace pw
