#include "view/empty_list_hint.h"

#include <QBrush>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

namespace pw {
namespace {

// The card's width before it is fitted to its text: what sets where the text wraps.
constexpr int kTemplateWidth = 249;
constexpr int kTemplateHeight = 93;
constexpr int kShadow = 6;  // the shadow's width, and its offset from the card
constexpr int kInset = 2;   // between the card's edge and its text
constexpr int kRightGap = 30;
constexpr int kTop = 20;
constexpr int kCellHeight = 16;  // the font's ascent plus descent, in pixels

const QColor kCardColor(255, 255, 128);

// Arial, or a sans serif with its metrics, its lines 16 pixels high.
QFont HintFont() {
  QFont font;
  font.setFamilies({"Arial", "Liberation Sans", "Arimo"});
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  for (int size = kCellHeight; size > 1; --size) {
    font.setPixelSize(size);
    const QFontMetrics metrics(font);
    if (metrics.ascent() + metrics.descent() <= kCellHeight) break;
  }
  return font;
}

// The text's rectangle in a window of `width` by `height`: the shadow off the right and
// bottom, then the inset on every side.
QRect TextRect(int width, int height) {
  return QRect(kInset, kInset, width - kShadow - 2 * kInset, height - kShadow - 2 * kInset);
}

// Black and white pixels that alternate along rows and columns, white at the top left.
QBrush ShadowBrush() {
  QImage pattern(8, 8, QImage::Format_RGB32);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) pattern.setPixel(x, y, (x + y) % 2 == 0 ? 0xFFFFFFFF : 0xFF000000);
  }
  return QBrush(QPixmap::fromImage(pattern));
}

}  // namespace

const char* const EmptyListHint::kEmptyListText =
    "Pagewarden will tell you when World Wide Web pages change.  To begin, add Internet links to "
    "this window by dragging or pasting them into it, importing a Netscape bookmarks file, or "
    "using Add Page... in the Edit menu.";

EmptyListHint::EmptyListHint(QWidget* parent, const QString& text)
    : QWidget(parent), text_(text), font_(HintFont()) {
  setObjectName("EmptyListHint");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  const QRect wrap = TextRect(kTemplateWidth, kTemplateHeight);
  const QRect measured =
      QFontMetrics(font_).boundingRect(QRect(wrap.left(), wrap.top(), wrap.width(), 1 << 20),
                                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
  // The measured text's right and bottom edges, plus the inset twice more.
  content_width_ = wrap.left() + measured.width() + 2 * kInset;
  content_height_ = wrap.top() + measured.height() + 2 * kInset;
  Place();
}

void EmptyListHint::Place() {
  QWidget* parent = parentWidget();
  if (parent == nullptr) return;
  // The right edge 30 pixels in from the parent's, whatever the parent's size; a parent
  // narrower than the card cuts off its left part.
  setGeometry(parent->width() - content_width_ - kRightGap - kShadow, kTop,
              content_width_ + kShadow, content_height_ + kShadow);
  show();
  raise();
}

void EmptyListHint::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);

  const QRect card(0, 0, w - kShadow, h - kShadow);
  painter.fillRect(card, kCardColor);
  painter.setPen(QPen(Qt::black, 0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(card.adjusted(0, 0, -1, -1));  // along the card's inside edge

  // The corners the shadow leaves free show what lies behind: the list's background.
  const QColor background = parentWidget() != nullptr
                                ? parentWidget()->palette().color(QPalette::Base)
                                : palette().color(QPalette::Base);
  painter.fillRect(QRect(0, h - kShadow, kShadow, kShadow), background);
  painter.fillRect(QRect(w - kShadow, 0, kShadow, kShadow), background);

  const QBrush shadow = ShadowBrush();
  painter.setBrushOrigin(0, 0);
  painter.fillRect(QRect(kShadow, h - kShadow, w - 2 * kShadow, kShadow), shadow);
  painter.fillRect(QRect(w - kShadow, kShadow, kShadow, h - kShadow), shadow);

  painter.setFont(font_);
  painter.setPen(Qt::black);
  painter.drawText(TextRect(w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

// Clicks on the note do nothing, and do not reach the list beneath as clicks on its
// empty space.
void EmptyListHint::mousePressEvent(QMouseEvent* event) { event->accept(); }
void EmptyListHint::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void EmptyListHint::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace pw
