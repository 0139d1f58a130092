#include "view/empty_list_hint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPointer>
#include <QTreeView>

#include "view_fixture.h"

namespace pw::test {
namespace {

using EmptyListHintTest = ViewFixture;

constexpr char kText[] =
    "Pagewarden will tell you when World Wide Web pages change.  To begin, add Internet links to "
    "this window by dragging or pasting them into it, importing a Netscape bookmarks file, or "
    "using Add Page... in the Edit menu.";

// The card's right edge 30 pixels in from the list's, its top 20 below the list's, its size
// its own: at any width of the list, in both modes.
void ExpectPlaced(const EmptyListHint& hint) {
  const QWidget* list = hint.parentWidget();
  EXPECT_EQ(hint.x() + hint.width(), list->width() - 30);
  EXPECT_EQ(hint.y(), 20);
  EXPECT_EQ(hint.width(), hint.content_width() + 6);
  EXPECT_EQ(hint.height(), hint.content_height() + 6);
  EXPECT_TRUE(hint.isVisible());
}

TEST_F(EmptyListHintTest, ShownOverAnEmptyDocumentAndKeptInPlace) {
  PageListView& view = MakeView();
  QApplication::processEvents();
  EmptyListHint* hint = view.empty_list_hint();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->parentWidget(), view.CurrentItemView()->viewport());
  ExpectPlaced(*hint);
  const QSize size = hint->size();

  for (int width : {900, 420, 120}) {
    SCOPED_TRACE(width);
    view.resize(width, 300);
    QApplication::processEvents();
    ExpectPlaced(*hint);
    EXPECT_EQ(hint->size(), size);  // a narrow list cuts off the card's left part
  }
  view.SetDetailView(true);
  EXPECT_EQ(hint->parentWidget(), view.details_view()->viewport());
  ExpectPlaced(*hint);
}

// The text wraps at the card's width in a 16-pixel sans serif (Arial's metrics where such a
// font is installed) and fits the card.
TEST_F(EmptyListHintTest, TextAndFont) {
  EmptyListHint hint(nullptr, kText);
  const QFontMetrics metrics(hint.font_used());
  EXPECT_LE(metrics.ascent() + metrics.descent(), 16);
  EXPECT_GE(metrics.ascent() + metrics.descent(), 14);
  const QStringList families = QFontDatabase::families();
  if (families.contains("Arial") || families.contains("Liberation Sans")) {
    EXPECT_TRUE(QFontInfo(hint.font_used()).family() == "Arial" ||
                QFontInfo(hint.font_used()).family() == "Liberation Sans")
        << QFontInfo(hint.font_used()).family().toStdString();
  }
  const QRect text(2, 2, hint.content_width() - 6 + 2, hint.content_height() - 6 + 2);
  const QRect needed =
      metrics.boundingRect(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, kText);
  EXPECT_TRUE(text.contains(needed));
  EXPECT_LE(hint.content_width(), 249);
  EXPECT_GT(hint.content_height(), 3 * metrics.lineSpacing());  // wrapped over lines
}

// What the card shows, read from the screen: a framed card with a shadow below and to its
// right, and every line of the wrapped text inside the card, clear of its frame.
TEST_F(EmptyListHintTest, TheWholeTextShowsInsideAFramedCard) {
  PageListView& view = MakeView();
  QApplication::processEvents();
  EmptyListHint* hint = view.empty_list_hint();
  ASSERT_NE(hint, nullptr);
  const QImage image = hint->grab().toImage();
  ASSERT_EQ(image.size(), hint->size());

  // The card's colour is the one most of the note shows; the card is where it is.
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  const QRgb card_color =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  QRect card;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == card_color) card |= QRect(x, y, 1, 1);
    }
  }
  const QColor background = hint->parentWidget()->palette().color(QPalette::Base);
  EXPECT_NE(card_color, background.rgb()) << "the card stands out from the list";

  // A dark frame all round the card.
  const QRect frame = card.adjusted(-1, -1, 1, 1);
  ASSERT_TRUE(image.rect().contains(frame));
  for (int x = frame.left(); x <= frame.right(); ++x) {
    for (int y : {frame.top(), frame.bottom()}) {
      ASSERT_LT(qGray(image.pixel(x, y)), 64) << x << "," << y;
    }
  }
  for (int y = frame.top(); y <= frame.bottom(); ++y) {
    for (int x : {frame.left(), frame.right()}) {
      ASSERT_LT(qGray(image.pixel(x, y)), 64) << x << "," << y;
    }
  }
  // A shadow fills the rest of the note below and to the right of the frame, but for the
  // corners it leaves to the list.
  ASSERT_GT(image.width() - frame.right() - 1, 1);
  ASSERT_GT(image.height() - frame.bottom() - 1, 1);
  int dark = 0;
  int light = 0;
  for (int y = frame.top() + 8; y < image.height(); ++y) {
    for (int x = frame.left() + 8; x < image.width(); ++x) {
      if (frame.contains(x, y)) continue;
      (qGray(image.pixel(x, y)) < 64 ? dark : light) += 1;
    }
  }
  EXPECT_GT(dark, 0);
  EXPECT_GT(light, 0);
  EXPECT_EQ(image.pixel(0, image.height() - 1), background.rgb());
  EXPECT_EQ(image.pixel(image.width() - 1, 0), background.rgb());

  // The text's ink: inside the card, clear of the frame, over every line the text wraps to.
  QRect ink;
  for (int y = card.top(); y <= card.bottom(); ++y) {
    for (int x = card.left(); x <= card.right(); ++x) {
      if (image.pixel(x, y) != card_color) ink |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(ink.isEmpty()) << "no text shows";
  EXPECT_TRUE(card.adjusted(1, 1, -1, -1).contains(ink))
      << "text reaches the card's edge: " << ink.x() << "," << ink.y() << " " << ink.width() << "x"
      << ink.height() << " in " << card.width() << "x" << card.height();
  const QFontMetrics metrics(hint->font_used());
  const int lines =
      metrics.boundingRect(QRect(0, 0, card.width(), 10000), Qt::TextWordWrap, kText).height() /
      metrics.lineSpacing();
  EXPECT_GE(lines, 3);
  EXPECT_GE(ink.height(), (lines - 1) * metrics.lineSpacing() + metrics.xHeight())
      << "the last of " << lines << " lines is missing";
}

// The card goes when the document gets its first page and a new one comes when the last
// page goes; a document whose pages the filter hides shows none.
TEST_F(EmptyListHintTest, FollowsWhetherTheDocumentHoldsPages) {
  PageListView& view = MakeView();
  QPointer<EmptyListHint> first = view.empty_list_hint();
  ASSERT_FALSE(first.isNull());
  PageRecord* page = AddRecord("first", "http://x/");
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(view.empty_list_hint(), nullptr);

  document_.RemovePage(page);
  ASSERT_NE(view.empty_list_hint(), nullptr);

  AddRecord("seen", "http://y/");
  view.SetShowOnlyNew(true);
  EXPECT_EQ(view.model().rowCount(), 0);
  EXPECT_EQ(view.empty_list_hint(), nullptr);
}

}  // namespace
}  // namespace pw::test
