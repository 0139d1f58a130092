#pragma once

#include <QString>
#include <QUrl>

class QHelpEngine;
class QWidget;

namespace pw {

// The program's help: a Qt Help collection built with the program and compiled into it,
// copied at first use into the user's cache folder ($XDG_CACHE_HOME/pagewarden/help), where
// the help engine and its search index can live. A topic is found by its identifier:
//   "context.DIALOG.CONTROL" a control of a dialog or property page, by the names of both
//                 ("context.add-page.url", "context.site-scan.weekly")
//   "command.NAME" a command of the menus, keys or context menu, by its name
//                 ("command.edit.add-page")
//   "dialog.NAME" a dialog or property page, by its name ("dialog.add-page")
//   "topic.NAME"  the others: "topic.contents", "topic.using-help", "topic.main-window"
// Without a usable cache folder the help lives in a temporary folder for the session; if
// even that fails, the program has no help: the pop-ups and the window show nothing.
// UI thread only.

// The help engine, set up on first use; nullptr when the collection cannot be opened.
QHelpEngine* HelpEngine();

// The address of the topic with `id`, or an empty URL.
QUrl HelpTopicUrl(const QString& id);
// The topic as a pop-up shows it: its body, the heading in bold; empty when none.
QString HelpTopicText(const QString& id);

// The help window (one for the program): its contents, a topic, or the topic on using
// help. It is a window of its own that stays usable while a dialog is open.
void ShowHelpContents(QWidget* owner);
void ShowHelpTopic(QWidget* owner, const QString& id);
void ShowUsingHelp(QWidget* owner);

// Closes the help window and lets go of the collection, once the threads on which the help
// engine builds its contents and index are done with it. Runs by itself when the
// application object goes; the next use of the help sets it up again.
void CloseHelp();

}  // namespace pw
