/*
 * Renders an icon resource as a pixmap, checking first that it exists.
 */
#include "dialogs/icons.h"

#include <QFile>
#include <QIcon>

namespace pw {

QPixmap ProgramIcon(const QString& resource, int size) {
  if (!QFile::exists(resource)) return {};
  return QIcon(resource).pixmap(size);
}

}  // namespace pw
