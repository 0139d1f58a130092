#include "dialogs/about_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTest>

#include "dialogs/dialogs.h"
#include "dialogs/dialogs_fixture.h"
#include "dialogs/picture_button.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::Control;
using test::WhenModal;

TEST(AboutBox, ShowsTheVersionBlockOfTheFileItIsGiven) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("plain"), std::vector<std::uint8_t>{'#', '!', '\n'});
  const std::string project = PAGEWARDEN_PROJECT_VERSION;
  const struct {
    std::string file;
    const char* name;
    std::string version;
    const char* copyright;
  } cases[] = {
      {QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(), "Pagewarden",
       "Version " + project.substr(0, project.rfind('.')), "Copyright \u00a9 2026 Morvane Corp."},
      {PAGEWARDEN_OTHER_VERSION_BLOCK, "Seitenwart", "Version 2.5.7", "Kein Recht vorbehalten"},
      {dir.File("plain"), "name", "version", "copyright"},
      {dir.File("missing"), "name", "version", "copyright"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AboutDialog about(nullptr, c.file);
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(Control<QLabel>(&about, "name")->text().toStdString(), c.name);
    EXPECT_EQ(Control<QLabel>(&about, "version")->text().toStdString(), c.version);
    EXPECT_EQ(Control<QLabel>(&about, "copyright")->text().toStdString(), c.copyright);
    bool suite = false;
    for (const QLabel* label : about.findChildren<QLabel*>()) {
      suite |= label->text() == QLatin1String("Part of Morvane Lumenfair");
    }
    EXPECT_TRUE(suite);
    EXPECT_TRUE(Control<QPushButton>(&about, "ok")->isDefault());
  }
}

TEST(AboutBox, OkEscapeAndTheCloseBoxCloseIt) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    bool closed = false;
    WhenModal([way, &closed](QWidget* about) {
      EXPECT_EQ(about->windowTitle(), "About");
      if (way == 0) QTest::mouseClick(Control<QPushButton>(about, "ok"), Qt::LeftButton);
      if (way == 1) QTest::keyClick(about, Qt::Key_Escape);
      if (way == 2) about->close();
      closed = true;
    });
    ShowAbout(nullptr);
    EXPECT_TRUE(closed);
  }
}

TEST(PictureButton, LogoCentredOnTheFaceWithASunkenEdge) {
  AboutDialog about(nullptr, "");
  auto* button = Control<PictureButton>(&about, "picture");
  ASSERT_TRUE(button->has_picture());
  EXPECT_EQ(button->picture_size(), QSize(119, 114));
  button->setParent(nullptr);
  button->setMinimumSize(0, 0);
  button->resize(141, 130);
  const QImage shown = button->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(141, 130));

  QImage logo(119, 114, QImage::Format_ARGB32_Premultiplied);
  logo.fill(Qt::transparent);
  QPainter painter(&logo);
  QSvgRenderer(QStringLiteral(":/dialogs/logo.svg")).render(&painter);
  painter.end();

  // Everything but the face lies in the picture's place, centred on the button.
  const QRgb face = button->palette().color(QPalette::Button).rgb();
  QRect drawn;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (shown.pixel(x, y) != face) drawn |= QRect(x, y, 1, 1);
    }
  }
  const QRect place(QPoint((141 - 119) / 2, (130 - 114) / 2), QSize(119, 114));
  EXPECT_EQ(drawn, place);

  // The logo shows whole and unscaled inside a two-pixel edge drawn over its outermost
  // pixels.
  QImage expected(shown.size(), shown.format());
  expected.fill(face);
  {
    QPainter on_face(&expected);
    on_face.drawImage(place.topLeft(), logo);
  }
  const QRect inside = place.adjusted(2, 2, -2, -2);
  int differing = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor a = shown.pixelColor(x, y);
      const QColor b = expected.pixelColor(x, y);
      differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) >
                   6;
    }
  }
  EXPECT_EQ(differing, 0) << "of " << inside.width() * inside.height() << " pixels";

  // Sunken: the edge is darker along the top and left than along the bottom and right.
  auto mean_gray = [&shown](const QRect& strip) {
    long sum = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
      for (int x = strip.left(); x <= strip.right(); ++x) sum += qGray(shown.pixel(x, y));
    }
    return static_cast<double>(sum) / (strip.width() * strip.height());
  };
  const double top = mean_gray(QRect(place.left(), place.top(), place.width() - 2, 2));
  const double left = mean_gray(QRect(place.left(), place.top(), 2, place.height() - 2));
  const double bottom =
      mean_gray(QRect(place.left() + 2, place.bottom() - 1, place.width() - 2, 2));
  const double right = mean_gray(QRect(place.right() - 1, place.top() + 2, 2, place.height() - 2));
  EXPECT_LT(top, bottom);
  EXPECT_LT(left, right);

  // Pressing and clicking change nothing.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(70, 60));
  EXPECT_EQ(button->grab().toImage(), shown);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(70, 60));
  QTest::mouseDClick(button, Qt::LeftButton, {}, QPoint(70, 60));
  EXPECT_EQ(button->grab().toImage(), shown);
  delete button;
}

TEST(PictureButton, WithoutAPictureOnlyTheFaceShows) {
  PictureButton button;
  EXPECT_FALSE(button.LoadPicture(QStringLiteral(":/dialogs/no-such.svg"), QSize(119, 114)));
  button.resize(40, 30);
  const QImage shown = button.grab().toImage();
  const QRgb face = button.palette().color(QPalette::Button).rgb();
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) ASSERT_EQ(shown.pixel(x, y), face);
  }
}

}  // namespace
}  // namespace pw
