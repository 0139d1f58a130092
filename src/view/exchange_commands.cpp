/*
 * Carries the list's Cut, Copy and Paste actions to the clipboard functions and routes drops over
 * the list to a single target on the view. The constructor does the wiring; afterwards the view's
 * signals drive the enabling, and the actions' triggers drive the commands. A command looks up the
 * selection or the clipboard when it runs, leaves the transfer to the clipboard functions and
 * turns a failed result into a message. Pasted and dropped URLs that need the user's say end in
 * the same Add New Page prompt.
 */
#include "view/exchange_commands.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListView>
#include <QTreeView>
#include <QWidget>

#include "dialogs/dialogs.h"
#include "document/page_list.h"
#include "platform/prompt.h"
#include "view/actions.h"
#include "view/clipboard.h"
#include "view/drop_handler.h"
#include "view/page_list_view.h"

namespace pw {

ExchangeCommands::ExchangeCommands(PageListView& view, ActionCollection& actions,
                                   platform::Prompt& prompt, QWidget* owner)
    : QObject(&view), view_(view), actions_(actions), prompt_(prompt), owner_(owner) {
  connect(actions_[kIdEditCopy], &QAction::triggered, this, &ExchangeCommands::Copy);
  connect(actions_[kIdEditCut], &QAction::triggered, this, &ExchangeCommands::Cut);
  connect(actions_[kIdEditPaste], &QAction::triggered, this, &ExchangeCommands::Paste);
  connect(&view_, &PageListView::selectionChanged, this, &ExchangeCommands::UpdateEnabling);
  connect(&view_, &PageListView::updated, this, &ExchangeCommands::UpdateEnabling);
  // No signal has come yet, so the actions get their first state here.
  UpdateEnabling();

  // The rows are never dragged out, and a drop anywhere over the list (rows, empty space,
  // the hint card) reaches the view itself.
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(view_.details_view()),
                                  static_cast<QAbstractItemView*>(view_.icons_view())}) {
    list->setDragEnabled(false);
    list->setDragDropMode(QAbstractItemView::NoDragDrop);
    list->setAcceptDrops(false);
    // Qt offers a drag to the widget under the pointer and then to its parents, stopping at the
    // first that accepts drops. The viewport covers the list's rows, so it must refuse as well as
    // the list itself.
    list->viewport()->setAcceptDrops(false);
    list->installEventFilter(this);
  }
  drop_target_ = new PageDropTarget(view_.document(), view_, prompt_,
                                    [this](const std::string& url, const std::string& description) {
                                      PromptNewPage(view_.document(), owner_, url, description);
                                    });
}

bool ExchangeCommands::eventFilter(QObject* watched, QEvent* event) {
  // An enabled Copy takes the key as a shortcut before the list sees it.
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    // Returning true ends the key press here, so the list's own handler never runs for it.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void ExchangeCommands::UpdateEnabling() {
  // Counted afresh at each call, so repeated calls do no harm. With two rows selected the count is
  // 2, and both Cut and Copy go grey.
  const bool one = view_.SelectedCount() == 1;
  actions_[kIdEditCopy]->setEnabled(one);
  actions_[kIdEditCut]->setEnabled(one);
  actions_[kIdEditPaste]->setEnabled(true);
}

void ExchangeCommands::Copy() {
  PageRecord* page = view_.GetSelectedPage();
  // Without a selected page this does nothing and shows no message; the null test must stay first,
  // as the page is dereferenced after it.
  if (page != nullptr && !CopyPage(*page, view_.change_summaries().store())) {
    prompt_.Show(kCopyFailedMessage, platform::Prompt::Icon::kError,
                 platform::Prompt::Buttons::kOk);
  }
}

void ExchangeCommands::Cut() {
  PageRecord* page = view_.GetSelectedPage();
  // CutPage gets the document as well as the page, and `page` is not used after the call.
  if (page != nullptr && !CutPage(view_.document(), page, view_.change_summaries().store())) {
    prompt_.Show(kCopyFailedMessage, platform::Prompt::Icon::kError,
                 platform::Prompt::Buttons::kOk);
  }
}

void ExchangeCommands::Paste() {
  // The callback gets only a URL, so the prompt opens with an empty description.
  const PasteResult result = PasteFrom(
      view_.document(), QGuiApplication::clipboard()->mimeData(),
      [this](const std::string& url) { PromptNewPage(view_.document(), owner_, url, ""); },
      view_.change_summaries().store());
  switch (result) {
    case PasteResult::kDamaged:
      prompt_.Show(kDamagedPasteMessage, platform::Prompt::Icon::kError,
                   platform::Prompt::Buttons::kOk);
      break;
    case PasteResult::kOtherScheme:
      prompt_.Show(kOtherSchemePasteMessage, platform::Prompt::Icon::kWarning,
                   platform::Prompt::Buttons::kOk);
      break;
    case PasteResult::kNothing:
      prompt_.Show(kNothingToPasteMessage, platform::Prompt::Icon::kInformation,
                   platform::Prompt::Buttons::kOk);
      break;
    case PasteResult::kPageAdded:
    // Both outcomes need no message: either a page was added or the URL went to the prompt.
    case PasteResult::kUrlOffered:
      break;
  }
}

}  // namespace pw
