#include "platform/qt/qt_settings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include "support/test_util.h"

namespace pw {
namespace {

TEST(QtSettings, ValuesComeBackByteForByte) {
  test::TempDir dir;
  const std::string file = dir.File("Lumenfair.conf");
  const std::string latin1 = "/home/x/caf\xE9.vgl";  // a file name that is not UTF-8
  {
    platform::QtSettings settings(file);
    EXPECT_TRUE(settings.SetString("Vigilon", "LastDocument", latin1));
    EXPECT_TRUE(settings.SetString("Vigilon/Recent File List", "File1", "/home/x/Été.vgl"));
    EXPECT_TRUE(settings.SetString("Settings", "WebBrowser", "@not a byte array"));
    EXPECT_TRUE(settings.SetInt("Settings", "LaunchURL", 0));
  }
  platform::QtSettings settings(file);
  EXPECT_EQ(settings.GetString("Vigilon", "LastDocument", ""), latin1);
  EXPECT_EQ(settings.GetString("Vigilon/Recent File List", "File1", ""), "/home/x/Été.vgl");
  EXPECT_EQ(settings.GetString("Settings", "WebBrowser", ""), "@not a byte array");
  EXPECT_EQ(settings.GetInt("Settings", "LaunchURL", 1), 0);
  EXPECT_EQ(settings.GetString("Vigilon", "Columns", "150 75 400"), "150 75 400");
  EXPECT_EQ(settings.GetInt("Vigilon", "LastDocument", 7), 7);  // not a number

  // Sections are groups of the INI file, as other tools read it.
  QSettings ini(QString::fromStdString(file), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Vigilon/Recent File List/File1").toString(),
            QString::fromUtf8("/home/x/Été.vgl"));
  EXPECT_EQ(ini.value("Settings/LaunchURL").toInt(), 0);
}

TEST(QtSettings, AnUnwritableFileIsReported) {
  test::TempDir dir;
  platform::QtSettings settings(dir.path());  // a folder, not a file
  EXPECT_FALSE(settings.SetInt("Settings", "LaunchURL", 0));
}

}  // namespace
}  // namespace pw
