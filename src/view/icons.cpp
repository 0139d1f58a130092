/*
 * Turns the built-in SVG pictures into icons and combines them into the pictures for rows. The
 * fixed pictures are function-local statics, rendered at the first call and shared by later ones,
 * so that call needs a running application, as QPixmap does.
 */
#include "view/icons.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

namespace pw {
namespace {

constexpr int kSizes[] = {16, 22, 32, 48, 64};

// Rendered once per size from the SVG, so each size is drawn for its own pixel grid rather
// than scaled from another size.
QIcon FromSvg(const QString& path) {
  QSvgRenderer renderer(path);
  QIcon icon;
  // A picture that cannot be loaded gives a null icon, and the static that holds it stays null.
  if (!renderer.isValid()) return icon;
  for (int size : kSizes) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon ProgramIcon() {
  static const QIcon icon = FromSvg(":/icons/pagewarden.svg");
  return icon;
}

QIcon ChangedIcon() {
  static const QIcon icon = FromSvg(":/icons/pagewarden-changed.svg");
  return icon;
}

QIcon PagePicture() {
  static const QIcon icon = FromSvg(":/icons/page.svg");
  return icon;
}

QIcon StateMark(RowState state) {
  static const QIcon eye = FromSvg(":/icons/eye.svg");
  static const QIcon check = FromSvg(":/icons/check.svg");
  static const QIcon cross = FromSvg(":/icons/cross.svg");
  switch (state) {
    case RowState::kUpdating:
      return eye;
    case RowState::kChanged:
      return check;
    case RowState::kUnavailable:
      return cross;
    case RowState::kNone:
      break;
  }
  // PageWithMark tests for this null icon to leave the page unmarked.
  return QIcon();
}

QIcon PageTypeIcon() {
  const QMimeType type = QMimeDatabase().mimeTypeForName("text/html");
  // Tries the type's own icon name, then its generic one, then the built-in picture.
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  return icon.isNull() ? PagePicture() : icon;
}

QIcon PageWithMark(const QIcon& page, RowState state, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  page.paint(&painter, 0, 0, size, size);
  const QIcon mark = StateMark(state);
  if (!mark.isNull()) {
    // At size 32 the mark is 16 pixels wide and starts at y = 16. At 33, half is still 16 and y is
    // 17, so the mark stays flush with the bottom edge.
    const int half = size / 2;
    mark.paint(&painter, 0, size - half, half, half);
  }
  painter.end();
  return QIcon(pixmap);
}

}  // namespace pw
