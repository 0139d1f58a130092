#include "dialogs/context_help.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QVariant>
#include <QWhatsThis>

#include "dialogs/dialog_units.h"
#include "dialogs/help.h"
#include "ui_property_sheet.h"

namespace pw {
namespace {

// The dialog or sheet of the program's that `widget` belongs to, if any.
bool InHelpWindow(const QWidget* widget) {
  const QWidget* window = widget->window();
  return qobject_cast<const HelpDialog*>(window) != nullptr ||
         qobject_cast<const HelpPropertySheet*>(window) != nullptr;
}

// The control that a mouse-driven request is about: the deepest widget at the point, when
// it is in the same window as the one that received the request.
QWidget* ControlAt(QWidget* receiver, const QPoint& global) {
  QWidget* at = QApplication::widgetAt(global);
  return at != nullptr && at->window() == receiver->window() ? at : receiver;
}

}  // namespace

void SetHelpTopics(std::initializer_list<HelpTopicOf> table) {
  for (const HelpTopicOf& entry : table) {
    entry.control->setProperty(kHelpTopicProperty, QString::fromLatin1(entry.topic));
  }
}

QString HelpTopicIn(const QWidget* widget, const QWidget* top) {
  for (const QWidget* w = widget; w != nullptr && w != top; w = w->parentWidget()) {
    // An empty topic is one too: the control has none, whatever its parent has.
    const QVariant topic = w->property(kHelpTopicProperty);
    if (topic.isValid()) return topic.toString();
  }
  return {};
}

QString HelpTopicFor(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<const HelpPropertyPage*>(w) != nullptr ||
        qobject_cast<const HelpDialog*>(w) != nullptr ||
        qobject_cast<const HelpPropertySheet*>(w) != nullptr) {
      return HelpTopicIn(widget, w);
    }
    if (w->isWindow()) break;
  }
  return {};
}

ContextHelp& ContextHelp::Instance() {
  // Owned by the application object, so it goes with it.
  static ContextHelp* help = new ContextHelp;
  return *help;
}

ContextHelp::ContextHelp() : QObject(QCoreApplication::instance()) {
  QCoreApplication::instance()->installEventFilter(this);
}

void ContextHelp::ShowTopic(const QString& topic, const QPoint& position, QWidget* widget) {
  if (topic.isEmpty()) return;
  const QString text = HelpTopicText(topic);
  if (text.isEmpty()) return;
  QWhatsThis::showText(position, text, widget);
  emit topicShown(topic);
}

bool ContextHelp::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::WhatsThis && type != QEvent::QueryWhatsThis &&
      type != QEvent::ContextMenu) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || !InHelpWindow(widget)) return false;

  switch (type) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool help_key = key->key() == Qt::Key_F1 || key->key() == Qt::Key_Help;
      if (help_key && key->modifiers() == Qt::NoModifier) {
        // Below the middle of the control, where the pop-up covers least of it.
        ShowTopic(HelpTopicFor(widget),
                  widget->mapToGlobal(QPoint(widget->width() / 2, widget->height())), widget);
        return true;
      }
      if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::ShiftModifier) {
        QWhatsThis::enterWhatsThisMode();
        return true;
      }
      return false;
    }
    case QEvent::WhatsThis: {
      // Answered here, so it never travels on to a parent with a topic of its own.
      auto* help = static_cast<QHelpEvent*>(event);
      QWidget* control = ControlAt(widget, help->globalPos());
      ShowTopic(HelpTopicFor(control), help->globalPos(), control);
      help->accept();
      return true;
    }
    case QEvent::QueryWhatsThis: {
      auto* help = static_cast<QHelpEvent*>(event);
      help->setAccepted(!HelpTopicFor(ControlAt(widget, help->globalPos())).isEmpty());
      return true;
    }
    case QEvent::ContextMenu:
      return ShowContextMenu(widget, static_cast<QContextMenuEvent*>(event));
    default:
      return false;
  }
}

bool ContextHelp::ShowContextMenu(QWidget* widget, QContextMenuEvent* event) {
  QWidget* control =
      event->reason() == QContextMenuEvent::Mouse ? ControlAt(widget, event->globalPos()) : widget;
  const QString topic = HelpTopicFor(control);

  // An edit keeps its own menu (copy, select all), with What's This? added.
  std::unique_ptr<QMenu> menu;
  const QPoint position = event->globalPos();
  for (QWidget* w = control; w != nullptr && !menu; w = w->parentWidget()) {
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
      menu.reset(line->createStandardContextMenu());
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
      menu.reset(plain->createStandardContextMenu(plain->viewport()->mapFromGlobal(position)));
    } else if (auto* rich = qobject_cast<QTextEdit*>(w)) {
      menu.reset(rich->createStandardContextMenu(rich->viewport()->mapFromGlobal(position)));
    }
    if (w->isWindow()) break;
  }
  if (!menu && topic.isEmpty()) {
    event->accept();
    return true;
  }
  if (!menu) menu = std::make_unique<QMenu>();
  // A child of the dialog's, so the dialog's modality lets it through.
  menu->setParent(control, menu->windowFlags());
  if (!topic.isEmpty()) {
    if (!menu->isEmpty()) menu->addSeparator();
    connect(menu->addAction(tr("What's This?")), &QAction::triggered, this,
            [this, topic, position, control] { ShowTopic(topic, position, control); });
  }
  menu->exec(position);
  event->accept();
  return true;
}

HelpDialog::HelpDialog(QWidget* owner) : QDialog(owner) {
  ContextHelp::Instance();
  SetDialogFrame(this, true);
  // Modal for the program's window only, so the help window stays usable.
  setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
}

void HelpDialog::ConnectHelpButton() {
  if (auto* help = findChild<QPushButton*>(QStringLiteral("help"))) {
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, HelpTopic()); });
  }
}

HelpPropertyPage::HelpPropertyPage(QWidget* parent, const QString& title)
    : QWidget(parent), title_(title) {}

HelpPropertySheet::HelpPropertySheet(const QString& caption, QWidget* owner, int first_page)
    : QDialog(owner), ui_(std::make_unique<Ui::HelpPropertySheet>()), first_page_(first_page) {
  ContextHelp::Instance();
  ui_->setupUi(this);
  setWindowTitle(caption);
  SetDialogFrame(this, true);
  setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  // The buttons carry the names of OK and Cancel, as the other dialogs' do.
  ui_->buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
  ui_->buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
}

HelpPropertySheet::~HelpPropertySheet() = default;

void HelpPropertySheet::AddPage(HelpPropertyPage* page) { ui_->tabs->addTab(page, page->title()); }

HelpPropertyPage* HelpPropertySheet::CurrentPage() const {
  return qobject_cast<HelpPropertyPage*>(ui_->tabs->currentWidget());
}

QTabWidget* HelpPropertySheet::tabs() const { return ui_->tabs; }

void HelpPropertySheet::showEvent(QShowEvent* event) {
  const bool opening = first_page_ >= 0;
  if (opening && first_page_ < ui_->tabs->count()) ui_->tabs->setCurrentIndex(first_page_);
  first_page_ = -1;  // only when the sheet opens
  QDialog::showEvent(event);
  if (!opening) return;
  // The focus starts on the page's first control, not on the tabs.
  if (QWidget* page = ui_->tabs->currentWidget()) {
    for (QWidget* w = page->nextInFocusChain(); w != page && page->isAncestorOf(w);
         w = w->nextInFocusChain()) {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
        w->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
}

}  // namespace pw
