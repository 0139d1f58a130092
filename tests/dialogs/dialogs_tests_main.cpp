#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

#include "support/test_util.h"

namespace {

// Every test process gets a home, settings, data, cache and runtime folder of its own and
// works in a folder of its own, so nothing touches the user's or another test's files.
void IsolateEnvironment(const std::string& root) {
  namespace fs = std::filesystem;
  const struct {
    const char* variable;
    const char* folder;
  } folders[] = {{"HOME", "home"},           {"XDG_CONFIG_HOME", "config"},
                 {"XDG_DATA_HOME", "data"},  {"XDG_CACHE_HOME", "cache"},
                 {"XDG_RUNTIME_DIR", "run"}, {nullptr, "work"}};
  for (const auto& f : folders) {
    const fs::path path = fs::path(root) / f.folder;
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    if (f.variable != nullptr) setenv(f.variable, path.c_str(), 1);
  }
  fs::current_path(fs::path(root) / "work");
}

}  // namespace

int main(int argc, char** argv) {
  pw::test::TempDir root;
  IsolateEnvironment(root.path());
  // Real widgets without a screen, also when the tests are only listed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int result = 0;
  {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::filesystem::current_path(root.path());
  return result;
}
