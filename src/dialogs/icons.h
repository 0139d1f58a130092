#pragma once

#include <QPixmap>
#include <QString>

namespace pw {

// The program's icon `resource` (":/icons/page.svg") at `size` pixels square, sharp at the
// screen's pixel ratio; an empty picture when the program has no such icon.
QPixmap ProgramIcon(const QString& resource, int size);

}  // namespace pw
