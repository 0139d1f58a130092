#pragma once

#include <QIcon>

#include "scan/row_state.h"

namespace pw {

// The pictures drawn for the program, built in from SVG and rendered at the sizes the
// desktop asks for most (16, 22, 32, 48, 64 pixels). UI thread (a QApplication exists).
QIcon ProgramIcon();  // the framed page with part of a globe
QIcon ChangedIcon();  // the same with a large green tick
QIcon PagePicture();  // a sheet of paper with a globe
// The eye, the check mark or the red cross of a row state; a null icon for kNone.
QIcon StateMark(RowState state);
// The icon the desktop shows for web pages (text/html in the icon theme), or the built-in
// page picture when the theme has none.
QIcon PageTypeIcon();
// `page` at `size` pixels with the state's mark over its lower left quarter (none for
// kNone): the large-icon picture of a row.
QIcon PageWithMark(const QIcon& page, RowState state, int size);

}  // namespace pw
