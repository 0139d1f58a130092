/*
 * Loads a picture and paints it in the middle of the button, filling the rest with the face
 * colour. LoadPicture() sets the image and its logical size together; sizeHint() and paintEvent()
 * work from them, and a null image means a plain face.
 */
#include "dialogs/picture_button.h"

#include <qdrawutil.h>

#include <QPainter>
#include <QSvgRenderer>

namespace pw {

PictureButton::PictureButton(QWidget* parent) : QPushButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setFlat(true);
  setAutoDefault(false);
  setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent covers every pixel
}

bool PictureButton::LoadPicture(const QString& path, const QSize& size) {
  // Cleared first, so a load that fails leaves the null image that the return value and
  // paintEvent() test for.
  picture_ = QImage();
  picture_size_ = QSize();
  const qreal ratio = devicePixelRatioF();
  if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    QSvgRenderer renderer(path);
    if (renderer.isValid() && !size.isEmpty()) {
      // Sized in device pixels: 32 x 32 at a ratio of 1.5 is rendered as 48 x 48, while
      // picture_size_ stays 32 x 32.
      QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      renderer.render(&painter);
      painter.end();
      image.setDevicePixelRatio(ratio);
      picture_ = image;
      picture_size_ = size;
    }
  } else if (QImage image(path); !image.isNull()) {
    picture_ = image;
    picture_size_ = image.size();
  }
  updateGeometry();
  update();
  return !picture_.isNull();
}

void PictureButton::SetSunkenEdge(bool sunken) {
  edge_ = sunken;
  update();
}

QSize PictureButton::sizeHint() const {
  return picture_size_.isValid() ? picture_size_ : QSize(32, 32);
}

void PictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor face = palette().color(QPalette::Button);
  const int width = this->width();
  const int height = this->height();
  if (picture_.isNull()) {
    painter.fillRect(rect(), face);
    return;
  }
  const int w = picture_size_.width();
  const int h = picture_size_.height();
  // For a button 100 wide and a picture 32 wide, x0 is 34 and x1 is 66: the side bands cover 0 to
  // 33 and 66 to 99, as QRect includes both corners.
  const int x0 = (width - w) / 2;
  const int y0 = (height - h) / 2;
  const int x1 = x0 + w;
  const int y1 = y0 + h;
  // The face around the picture, band by band, so the picture is drawn once.
  if (y0 != 0) painter.fillRect(QRect(QPoint(0, 0), QPoint(width - 1, y0 - 1)), face);
  if (x0 != 0) painter.fillRect(QRect(QPoint(0, y0), QPoint(x0 - 1, height - 1)), face);
  if (x1 != width) painter.fillRect(QRect(QPoint(x1, y0), QPoint(width - 1, height - 1)), face);
  if (y1 != height) painter.fillRect(QRect(QPoint(x0, y1), QPoint(x1 - 1, height - 1)), face);
  painter.drawImage(QRect(x0, y0, w, h), picture_);
  // Drawn last, or the picture would cover it.
  if (edge_) qDrawWinPanel(&painter, x0, y0, w, h, palette(), true);
}

}  // namespace pw
