// The main of the desktop test programs: each process gets its own home, settings, data,
// runtime folder (mode 0700) and working folder, and Qt's offscreen platform, before the
// QApplication exists. Nothing of the user's is read or written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QDir>

#include "support/test_util.h"

int main(int argc, char** argv) {
  pw::test::TempDir root;
  const std::string names[] = {"home", "config", "data", "system-data", "runtime", "work"};
  for (const std::string& name : names) std::filesystem::create_directory(root.File(name));
  std::filesystem::permissions(root.File("runtime"), std::filesystem::perms::owner_all);
  setenv("HOME", root.File("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", root.File("config").c_str(), 1);
  setenv("XDG_DATA_HOME", root.File("data").c_str(), 1);
  setenv("XDG_DATA_DIRS", root.File("system-data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", root.File("runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("PAGEWARDEN_TEST_ROOT", root.path().c_str(), 1);
  QDir::setCurrent(QString::fromStdString(root.File("work")));

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  QDir::setCurrent(QString::fromStdString(root.path()));
  return result;
}
