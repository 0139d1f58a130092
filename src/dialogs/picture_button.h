#pragma once

#include <QImage>
#include <QPushButton>
#include <QSize>

namespace pw {

// A button that only shows a picture: centred on the button face, with an optional sunken
// two-pixel frame over the picture's outermost pixels. It looks the same whether pressed,
// focused or not, takes no focus, and does nothing when clicked. UI thread.
class PictureButton : public QPushButton {
  Q_OBJECT

 public:
  explicit PictureButton(QWidget* parent = nullptr);

  // Loads the picture at `path` (a file or a resource; an SVG is drawn at `size`, sharp at
  // the screen's pixel ratio). False when it cannot be read; the button then shows only
  // its face, and any earlier picture is dropped.
  bool LoadPicture(const QString& path, const QSize& size);
  // Draws the sunken frame over the picture's edge from now on.
  void SetSunkenEdge(bool sunken);

  bool has_picture() const { return !picture_.isNull(); }
  QSize picture_size() const { return picture_size_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  QSize picture_size_;  // in device-independent pixels
  bool edge_ = false;
};

}  // namespace pw
