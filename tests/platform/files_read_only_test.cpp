#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "support/test_util.h"

namespace pw::platform {
namespace {

// Read-only is a matter of the permission bits alone, so the super-user, who may write any
// file, still sees a file marked read-only as such.
TEST(IsReadOnlyFile, FollowsTheWriteBits) {
  test::TempDir dir;
  const struct {
    mode_t mode;
    bool read_only;
  } cases[] = {{0644, false}, {0600, false}, {0200, false}, {0664, false}, {0020, false},
               {0444, true},  {0400, true},  {0000, true},  {0555, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    const std::string path = dir.File("pages-" + std::to_string(c.mode) + ".vgl");
    test::WriteFileBytes(path, std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(IsReadOnlyFile(path), c.read_only);
  }
}

// A file system mounted read-only is no mark of the file: the write there fails with its
// own reason, which is the one to show.
TEST(IsReadOnlyFile, AReadOnlyFileSystemIsNoMarkOfTheFile) {
  test::TempDir dir;
  test::ReadOnlyMount mount(dir, "stick", {{"pages.vgl", {1, 2, 3}}});
  if (!mount.ready()) GTEST_SKIP() << mount.why_not();
  int reason = -1;
  EXPECT_FALSE(IsReadOnlyFile(mount.File("pages.vgl"), &reason));
  EXPECT_EQ(reason, 0);
  const std::string marked = dir.File("marked.vgl");
  test::WriteFileBytes(marked, std::vector<std::uint8_t>{1});
  ASSERT_EQ(::chmod(marked.c_str(), 0444), 0);
  EXPECT_TRUE(IsReadOnlyFile(marked, &reason));
  EXPECT_EQ(reason, EACCES);
}

TEST(IsReadOnlyFile, AFileThatIsNotThereIsNotReadOnly) {
  test::TempDir dir;
  EXPECT_FALSE(IsReadOnlyFile(dir.File("missing.vgl")));
  EXPECT_FALSE(IsReadOnlyFile(dir.File("no/such/folder/pages.vgl")));
}

TEST(IsReadOnlyFile, ALinkIsJudgedByTheFileItNames) {
  test::TempDir dir;
  const std::string target = dir.File("target.vgl");
  const std::string link = dir.File("link.vgl");
  test::WriteFileBytes(target, std::vector<std::uint8_t>{1});
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  EXPECT_TRUE(IsReadOnlyFile(link));
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  EXPECT_FALSE(IsReadOnlyFile(link));
}

}  // namespace
}  // namespace pw::platform
