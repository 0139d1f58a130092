#include "dialogs/dialog_units.h"

#include <QFont>
#include <QFontMetrics>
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

void SetMinimumDialogUnits(QWidget* widget, int width, int height) {
  const QSize pixels = DialogUnitsToPixels(widget->font(), width, height);
  if (width > 0) widget->setMinimumWidth(pixels.width());
  if (height > 0) widget->setMinimumHeight(pixels.height());
}

}  // namespace pw
