#pragma once

#include <QSize>

class QFont;
class QWidget;

namespace pw {

// Dialog units, the measure the dialogs are drawn in: across, a quarter of the font's
// average character width; down, an eighth of its height. A size given in them grows
// with the font, so a larger font never clips a text.
QSize DialogUnitsToPixels(const QFont& font, int width, int height);

// Gives `widget` at least the size of `width` x `height` dialog units of its own font;
// 0 leaves that direction to the layout.
void SetMinimumDialogUnits(QWidget* widget, int width, int height);

}  // namespace pw
