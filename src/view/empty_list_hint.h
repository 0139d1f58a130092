#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace pw {

// The note over an empty list that tells the user how to begin: a pale yellow card with a
// 1-pixel black frame and a dotted shadow, holding the word-wrapped text. A child of the
// list's viewport, near its top right corner; it takes no input, and a drop onto it reaches
// the list beneath. Its size follows from the text alone; Place() puts it where it belongs
// in its parent and is called again whenever the parent changes size. UI thread.
class EmptyListHint final : public QWidget {
  Q_OBJECT

 public:
  // The text the list shows over an empty document.
  static const char* const kEmptyListText;

  EmptyListHint(QWidget* parent, const QString& text);

  void Place();
  // The measured text plus its margins; the window is 6 pixels larger each way (the shadow).
  int content_width() const { return content_width_; }
  int content_height() const { return content_height_; }
  const QFont& font_used() const { return font_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString text_;
  QFont font_;
  int content_width_ = 0;
  int content_height_ = 0;
};

}  // namespace pw
