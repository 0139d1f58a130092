// The pages file type as the desktop knows it once the type's package is installed: by
// the name's extension in any case, and by the first bytes of a list that holds pages,
// which is what the program writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include "document/page_list.h"
#include "document/pages_file.h"
#include "model/page_record.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

constexpr const char* kPagesType = "application/x-vigilon-document";

// A data folder of its own holding only the pages type, built into a database as the
// package's installation does. The system's folders stay, for the types ours must not
// take over. QMimeDatabase reads the folders once, so this happens before its first use.
class MimeTypeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new test::TempDir;
    const std::filesystem::path packages = data_->File("mime/packages");
    std::filesystem::create_directories(packages);
    std::filesystem::copy_file(PAGEWARDEN_MIME_PACKAGE, packages / "org.example.pagewarden.xml");
    const std::string update =
        std::string(PAGEWARDEN_UPDATE_MIME_DATABASE) + " '" + data_->File("mime") + "'";
    ASSERT_EQ(std::system(update.c_str()), 0) << update;
    ASSERT_EQ(setenv("XDG_DATA_HOME", data_->path().c_str(), 1), 0);
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  // The bytes of a pages file that the document stores for `count` pages.
  std::vector<std::uint8_t> PagesFile(int count) {
    platform::MemorySettings settings;
    test::ScriptedPrompt prompt;
    ScanQueue queue(nullptr);
    PageList document(settings, prompt, queue);
    for (int i = 0; i < count; ++i) {
      auto page = std::make_unique<PageRecord>();
      page->url = "http://example.org/" + std::to_string(i);
      document.AddPageRecord(std::move(page));
    }
    return StorePagesFile(document.pages());
  }

  std::string TypeOf(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = files_.File(name);
    test::WriteFileBytes(path, bytes);
    return QMimeDatabase().mimeTypeForFile(QString::fromStdString(path)).name().toStdString();
  }

  static test::TempDir* data_;
  test::TempDir files_;
};

test::TempDir* MimeTypeTest::data_ = nullptr;

TEST_F(MimeTypeTest, KnownByNameAndByFirstBytes) {
  const std::vector<std::uint8_t> empty = PagesFile(0);
  const std::vector<std::uint8_t> one = PagesFile(1);
  const std::vector<std::uint8_t> two = PagesFile(2);
  std::vector<std::uint8_t> other_class = one;
  other_class[11] = 'X';  // "CUrX"
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    bool pages;
  } cases[] = {
      {"news.vgl", one, true},
      {"Pages.VGL", two, true},
      {"empty.vgl", empty, true},
      {"news-copy", one, true},  // no extension: the first bytes tell
      {"two pages", two, true},
      {"empty-copy", empty, false},  // 00 00 could be anything
      {"other-class", other_class, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pages)
      EXPECT_EQ(TypeOf(c.name, c.bytes), kPagesType);
    else
      EXPECT_NE(TypeOf(c.name, c.bytes), kPagesType);
  }
}

TEST_F(MimeTypeTest, NamedAsTheFileDialogsShowIt) {
  const QMimeType type = QMimeDatabase().mimeTypeForName(kPagesType);
  ASSERT_TRUE(type.isValid());
  EXPECT_EQ(type.comment().toStdString(), "Vigilon Document");
  EXPECT_EQ(type.iconName().toStdString(), "pagewarden");
  EXPECT_EQ(type.globPatterns(), QStringList{"*.vgl"});
}

}  // namespace
}  // namespace pw
