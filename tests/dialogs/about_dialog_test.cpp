#include "dialogs/about_dialog.h"

#include <gtest/gtest.h>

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

  const int x0 = (141 - 119) / 2;
  const int y0 = (130 - 114) / 2;
  const QPalette& palette = button->palette();
  const QRgb face = palette.color(QPalette::Button).rgb();
  for (const QPoint& outside : {QPoint(0, 0), QPoint(x0 - 1, 60), QPoint(x0 + 119, 60),
                                QPoint(70, y0 - 1), QPoint(70, y0 + 114), QPoint(140, 129)}) {
    EXPECT_EQ(shown.pixel(outside), face) << outside.x() << "," << outside.y();
  }
  // The picture itself, with the two-pixel frame drawn over its outermost pixels.
  EXPECT_EQ(shown.pixel(x0 + 40, y0 + 40), logo.pixel(40, 40));
  EXPECT_EQ(shown.pixel(x0 + 2, y0 + 60), logo.pixel(2, 60));
  EXPECT_EQ(shown.pixel(x0, y0 + 60), palette.color(QPalette::Dark).rgb());
  EXPECT_EQ(shown.pixel(x0 + 1, y0 + 60), palette.color(QPalette::Shadow).rgb());
  EXPECT_EQ(shown.pixel(x0 + 118, y0 + 60), palette.color(QPalette::Light).rgb());
  EXPECT_EQ(shown.pixel(x0 + 117, y0 + 60), palette.color(QPalette::Midlight).rgb());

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
