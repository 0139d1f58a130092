#include "platform/qt/qt_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>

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

TEST(QtSettings, AValueTheFileHoldsIsNotWrittenAgain) {
  test::TempDir dir;
  const std::string file = dir.File("Lumenfair.conf");
  // Each write replaces the file; its time of change tells whether one happened.
  auto changed_at = [&] {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::pair<long, long>(0, 0);
    return std::pair<long, long>(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
  };
  {
    platform::QtSettings first(file);
    ASSERT_TRUE(first.SetString("Vigilon", "LastDocument", "/a.vgl"));
    ASSERT_TRUE(first.SetInt("Settings", "LaunchURL", 0));
  }
  const auto written = changed_at();
  platform::QtSettings settings(file);  // as the next program to start reads it
  EXPECT_TRUE(settings.SetString("Vigilon", "LastDocument", "/a.vgl"));
  EXPECT_TRUE(settings.SetInt("Settings", "LaunchURL", 0));
  EXPECT_EQ(changed_at(), written);

  // Another program changes the file: the same call writes again, and wins.
  {
    QSettings other(QString::fromStdString(file), QSettings::IniFormat);
    other.setValue("Vigilon/LastDocument", "/b.vgl");
  }
  EXPECT_TRUE(settings.SetString("Vigilon", "LastDocument", "/a.vgl"));
  QSettings reader(QString::fromStdString(file), QSettings::IniFormat);
  EXPECT_EQ(reader.value("Vigilon/LastDocument").toString(), "/a.vgl");
}

TEST(QtSettings, AnUnwritableFileIsReported) {
  test::TempDir dir;
  platform::QtSettings settings(dir.path());  // a folder, not a file
  EXPECT_FALSE(settings.SetInt("Settings", "LaunchURL", 0));
}

}  // namespace
}  // namespace pw
