#include "dialogs/dialog_units.h"

#include <algorithm>

#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

namespace pw {

QSize DialogUnitsToPixels(const QFont& font, int width, int height) {
  const QFontMetrics metrics(font);
  static const QString kAlphabet =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The average width of the letters, rounded as the layouts of the dialogs expect.
  const int average = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
  return QSize((width * average + 2) / 4, (height * metrics.height() + 4) / 8);
}

void SetDialogFrame(QWidget* dialog, bool context_help) {
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (context_help) flags |= Qt::WindowContextHelpButtonHint;
  dialog->setWindowFlags(flags);
}

void SizeFileDialog(QFileDialog* dialog) {
  dialog->resize(DialogUnitsToPixels(dialog->font(), 380, 210));
  // The Qt dialog's detail view: the name takes the room the size, type and date leave.
  if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setStretchLastSection(false);
  }
}

void FitCaption(QWidget* window) {
  QFont bold = window->font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  QString caption = window->windowTitle();
  const QString program = QGuiApplication::applicationDisplayName();
  if (!program.isEmpty() && caption != program) caption += QStringLiteral(" \u2014 ") + program;
  // The icon and three buttons, each about a line high and wide with the room around it,
  // and the caption's own margins.
  const int decoration = 8 * metrics.height();
  window->setMinimumWidth(
      std::max(window->minimumWidth(), metrics.horizontalAdvance(caption) + decoration));
}

void SetButtonBoxIcon(QPushButton* button, QDialogButtonBox::StandardButton which) {
  const QDialogButtonBox box(which);
  if (const QPushButton* model = box.button(which)) button->setIcon(model->icon());
}

void SetMinimumDialogUnits(QWidget* widget, int width, int height) {
  const QSize pixels = DialogUnitsToPixels(widget->font(), width, height);
  if (width > 0) widget->setMinimumWidth(pixels.width());
  if (height > 0) widget->setMinimumHeight(pixels.height());
}

}  // namespace pw
