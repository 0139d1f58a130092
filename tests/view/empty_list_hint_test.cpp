#include "view/empty_list_hint.h"

#include <gtest/gtest.h>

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

// The card, its 1-pixel black frame, the dotted shadow (white where x + y is even) and the
// two corners that show the list's background.
TEST_F(EmptyListHintTest, Drawing) {
  PageListView& view = MakeView();
  QApplication::processEvents();
  EmptyListHint* hint = view.empty_list_hint();
  ASSERT_NE(hint, nullptr);
  const QImage image = hint->grab().toImage();
  const int w = image.width();
  const int h = image.height();
  const QColor background = hint->parentWidget()->palette().color(QPalette::Base);
  const struct {
    int x, y;
    QColor color;
  } pixels[] = {
      {0, 0, Qt::black},
      {w - 7, h - 7, Qt::black},
      {w - 7, 10, Qt::black},
      {1, 1, QColor(255, 255, 128)},
      {w - 8, h - 8, QColor(255, 255, 128)},
      {2, h - 3, background},
      {w - 3, 2, background},
      {10, h - 2, (10 + h - 2) % 2 == 0 ? Qt::white : Qt::black},
      {11, h - 2, (11 + h - 2) % 2 == 0 ? Qt::white : Qt::black},
      {w - 2, h - 2, (w + h) % 2 == 0 ? Qt::white : Qt::black},
      {w - 3, 7, (w - 3 + 7) % 2 == 0 ? Qt::white : Qt::black},
      {w - 3, 8, (w - 3 + 8) % 2 == 0 ? Qt::white : Qt::black},
  };
  for (const auto& p : pixels) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(image.pixelColor(p.x, p.y).rgb(), p.color.rgb());
  }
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
