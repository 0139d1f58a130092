#pragma once

#include <initializer_list>
#include <memory>

#include <QDialog>
#include <QObject>
#include <QString>
#include <QWidget>

class QContextMenuEvent;
class QPoint;
class QTabWidget;

namespace pw {

namespace Ui {
class HelpPropertySheet;
}

// Each control of a dialog with a help topic carries the topic's identifier in this
// dynamic property (a QString: "context.DIALOG.CONTROL", such as "context.add-page.url");
// kNoHelpTopic there marks a control that has none even where the control around it has one.
inline constexpr char kHelpTopicProperty[] = "helpTopic";
inline constexpr char kNoHelpTopic[] = "";  // the control has no topic

// One entry of a dialog's table of help topics: a control and its topic's identifier.
struct HelpTopicOf {
  QWidget* control;
  const char* topic;
};
// Gives each control of `table` its topic.
void SetHelpTopics(std::initializer_list<HelpTopicOf> table);

// The topic for a help request about `widget`: the topic of `widget` or, for a part of a
// control (an edit's viewport), of its nearest ancestor below `top` that carries one.
// Empty when none of them does.
QString HelpTopicIn(const QWidget* widget, const QWidget* top);

// The topic that the help-enabled dialog, page or sheet around `widget` answers a request
// about it with (see the classes below); empty outside them.
QString HelpTopicFor(const QWidget* widget);

// Context help of the program's dialogs, one for the whole application. F1 on a control,
// Shift+F1 (or the caption's "?" button, where the window manager draws one) and then a
// click, or a right-click and "What's This?" show the control's topic in a pop-up. An edit
// keeps its own menu of a right-click, with "What's This?" added. A control without a
// topic shows nothing and gets no such menu. UI thread.
class ContextHelp : public QObject {
  Q_OBJECT

 public:
  static ContextHelp& Instance();

  // Shows the topic `topic` at `position` (global) for `widget`; nothing for an empty
  // identifier or one that the help does not have.
  void ShowTopic(const QString& topic, const QPoint& position, QWidget* widget);

 signals:
  // A topic was shown.
  void topicShown(const QString& topic);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ContextHelp();
  bool ShowContextMenu(QWidget* widget, QContextMenuEvent* event);
};

// A dialog with context help: topics on its controls, the caption's "?" button, and a
// Help button (objectName "help") that opens the dialog's topic in the help window.
class HelpDialog : public QDialog {
  Q_OBJECT

 public:
  explicit HelpDialog(QWidget* owner);
  // The help window's topic about the whole dialog ("dialog.add-page").
  virtual QString HelpTopic() const = 0;

 protected:
  // Connects the Help button of the form, once the derived class has built it.
  void ConnectHelpButton();
};

// A page of a property sheet with context help. A page is a part of its sheet, so the
// "?" button is the sheet's.
class HelpPropertyPage : public QWidget {
  Q_OBJECT

 public:
  HelpPropertyPage(QWidget* parent, const QString& title);
  const QString& title() const { return title_; }

 private:
  QString title_;
};

// A property sheet: its pages as tabs, OK and Cancel; the tabs and the buttons have no
// help topic. The pages must outlive
// the sheet's run; the sheet does not own them unless they are its children.
class HelpPropertySheet : public QDialog {
  Q_OBJECT

 public:
  HelpPropertySheet(const QString& caption, QWidget* owner, int first_page = 0);
  ~HelpPropertySheet() override;
  // Adds a tab with the page's title; the sheet takes the page as its child.
  void AddPage(HelpPropertyPage* page);
  HelpPropertyPage* CurrentPage() const;
  QTabWidget* tabs() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const std::unique_ptr<Ui::HelpPropertySheet> ui_;
  int first_page_;
};

}  // namespace pw
