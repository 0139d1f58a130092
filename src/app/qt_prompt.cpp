/*
 * Shows modal message boxes and switches the wait cursor on and off. Show turns the icon and
 * buttons asked for into Qt's values, runs the box and turns the pressed button back into an
 * Answer. Both classes share the application's one stack of override cursors, so each push needs
 * its own pop.
 */
#include "app/qt_prompt.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QString>

#include "dialogs/text_bytes.h"

namespace pw {

platform::Prompt::Answer QtPrompt::Show(const std::string& text, Icon icon, Buttons buttons) {
  // With no active window the parent is null, and the box opens as a top-level window of its own.
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle("Pagewarden");
  box.setText(TextFromBytes(text));
  switch (icon) {
    case Icon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case Icon::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case Icon::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case Icon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
  }
  switch (buttons) {
    case Buttons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case Buttons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case Buttons::kRetryCancel:
      box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
      break;
    case Buttons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  // The wait cursor of a long operation must not hide that the box waits for an answer.
  const bool busy = QApplication::overrideCursor() != nullptr;
  // Pushed over the wait cursor, not in place of it, so the restore after exec uncovers it again
  // and an enclosing Begin and End stay paired.
  if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int pressed = box.exec();
  if (busy) QApplication::restoreOverrideCursor();
  switch (pressed) {
    case QMessageBox::Ok:
      return Answer::kOk;
    case QMessageBox::Retry:
      return Answer::kRetry;
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    default:
      return Answer::kCancel;  // Cancel, Escape, the close box
  }
}

void WaitCursor::Begin() { QApplication::setOverrideCursor(Qt::WaitCursor); }

// Pops one level: after two Begins the wait cursor stays until the second End.
void WaitCursor::End() { QApplication::restoreOverrideCursor(); }

}  // namespace pw
