/*
 * Checks how VersionInfo reads a version block from a program file or from block text, and what it
 * refuses. Load or LoadBlock comes first, then translation, GetString and GetFileVersion are asked
 * about the result. The inputs are the running test program, a second program with another
 * translation, block texts written in place, and copies of the test program spoiled in a temporary
 * directory.
 */
#include "dialogs/version_info.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include "support/test_util.h"

namespace pw {
namespace {

// Needs a live QCoreApplication, which applicationFilePath depends on; encodeName gives the path
// in the bytes the file system uses.
std::string ThisProgram() {
  return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

TEST(VersionInfo, ReadsTheBlockBuiltIntoTheProgram) {
  VersionInfo info;
  ASSERT_TRUE(info.Load(ThisProgram()));
  EXPECT_EQ(info.translation(), 0x040904B0u);
  EXPECT_EQ(info.GetString("FileDescription"), "Pagewarden");
  EXPECT_EQ(info.GetString("LegalCopyright"), "Copyright \u00a9 2026 Morvane Corp.");
  EXPECT_EQ(info.GetString("NoSuchString"), "");
  std::uint32_t most = 0;
  std::uint32_t least = 0;
  ASSERT_TRUE(info.GetFileVersion(&most, &least));
  // The project's version, as the build gives it; the About box leaves out the fourth part.
  const std::string project = PAGEWARDEN_PROJECT_VERSION;
  EXPECT_EQ(VersionText(most, least) + project.substr(project.rfind('.')), "Version " + project);
}

TEST(VersionInfo, AnotherProgramsBlockIsReadUnderItsOwnTranslation) {
  VersionInfo info;
  ASSERT_TRUE(info.Load(PAGEWARDEN_OTHER_VERSION_BLOCK));
  EXPECT_EQ(info.translation(), 0x040704E4u);
  EXPECT_EQ(info.GetString("FileDescription"), "Seitenwart");
  std::uint32_t most = 0;
  std::uint32_t least = 0;
  ASSERT_TRUE(info.GetFileVersion(&most, &least));
  EXPECT_EQ(most, 0x00020005u);
  EXPECT_EQ(least, 0x00070009u);
  EXPECT_EQ(VersionText(most, least), "Version 2.5.7");
}

TEST(VersionInfo, BlockWithoutTranslationDoesNotLoad) {
  const struct {
    const char* name;
    const char* block;
    // Only the translation decides this: a missing fixed version still loads, while 10409 does not
    // fit in 16 bits.
    bool loads;
  } cases[] = {
      {"complete", "\\VarFileInfo\\Translation\t0409 04B0\n\\\t1.2.3.4 1.2.3.4\n", true},
      {"no fixed version", "\\VarFileInfo\\Translation\t0409 04B0\n", true},
      {"no translation", "\\\t1.2.3.4 1.2.3.4\n", false},
      {"translation without code page", "\\VarFileInfo\\Translation\t0409\n", false},
      {"translation too large", "\\VarFileInfo\\Translation\t10409 04B0\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VersionInfo info;
    EXPECT_EQ(info.LoadBlock(c.block), c.loads);
  }
}

TEST(VersionInfo, FilesWithoutABlockAreRefused) {
  test::TempDir dir;
  const std::vector<std::uint8_t> program = test::ReadFileBytes(ThisProgram());
  // Guards the 4096-byte span and the byte offsets changed below.
  ASSERT_GT(program.size(), 4096u);
  test::WriteFileBytes(dir.File("text"), std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
  // The header of the program with its section table cut off.
  test::WriteFileBytes(dir.File("cut"), std::span(program.data(), 4096));
  std::vector<std::uint8_t> damaged = program;
  damaged[0x28] ^= 0xff;  // the section table's offset now points past the end
  // The top byte of the little-endian 64-bit offset; 0x7f leaves the sign bit alone, so 0x00
  // becomes 0x7f.
  damaged[0x2f] ^= 0x7f;
  test::WriteFileBytes(dir.File("damaged"), damaged);
  // No file is written under "missing", so that case covers a path that does not exist.
  for (const char* name : {"missing", "text", "cut", "damaged"}) {
    SCOPED_TRACE(name);
    VersionInfo info;
    EXPECT_FALSE(info.Load(dir.File(name)));
    EXPECT_EQ(info.GetString("FileDescription"), "");
  }
}

}  // namespace
}  // namespace pw
