#pragma once

#include <QDialogButtonBox>
#include <QSize>

class QFileDialog;
class QFont;
class QPushButton;
class QWidget;

namespace pw {

// Dialog units, the measure the dialogs are drawn in: across, a quarter of the font's
// average character width; down, an eighth of its height. A size given in them grows
// with the font, so a larger font never clips a text.
QSize DialogUnitsToPixels(const QFont& font, int width, int height);

// A modal dialog's frame: a caption with a close box and a window menu, no minimise or
// maximise, and the "?" button where `context_help` and the window manager draws one.
void SetDialogFrame(QWidget* dialog, bool context_help);

// Sizes one of the program's file dialogs so that its columns show their texts whole.
void SizeFileDialog(QFileDialog* dialog);

// Widens a small window (a progress box) so that its caption shows whole where window
// managers draw it: its title with the program's name after it, in bold, beside the
// window's icon and its buttons. Call it once the title is set.
void FitCaption(QWidget* window);

// Gives a dialog's own OK, Cancel or Help button the picture that the style puts on that
// button of a button box (the property sheets' and the message boxes'), where it puts one,
// so that the buttons of every dialog look alike.
void SetButtonBoxIcon(QPushButton* button, QDialogButtonBox::StandardButton which);

// Gives `widget` at least the size of `width` x `height` dialog units of its own font;
// 0 leaves that direction to the layout.
void SetMinimumDialogUnits(QWidget* widget, int width, int height);

}  // namespace pw
