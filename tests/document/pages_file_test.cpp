// The pages file as bytes: the framing around the records, what loads and what does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

using ::testing::StartsWith;

// The two pages of the golden file, field by field.
std::unique_ptr<PageRecord> FirstPage() {
  auto page = std::make_unique<PageRecord>();
  page->url = "http://a/";
  page->description = "A";
  page->header = "H: 1\r\n";
  page->first_scanned = 0x01020304;
  page->last_scanned = 0x11;
  page->last_updated = 0;
  page->last_accessed = -1;
  page->changed = 1;
  page->signature = "S";
  page->frequency = kHourly;
  page->keep_local_copy = 1;
  return page;
}

std::unique_ptr<PageRecord> SecondPage() {
  auto page = std::make_unique<PageRecord>();  // every field at its default
  page->url = "ftp://b";
  return page;
}

const char kFirstPageFields[] =
    "09 'http://a/' 01 'A' 06 'H: 1' 0d 0a"
    " 04 03 02 01  11 00 00 00  00 00 00 00  ff ff ff ff"  // the four times
    " 01 00 00 00  01 'S'  00 00 00 00  01 00 00 00";  // changed, signature, frequency, local copy
const char kSecondPageFields[] =
    "07 'ftp://b' 00 00"
    " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    " 00 00 00 00  00  01 00 00 00  00 00 00 00";
const char kClassDeclaration[] = "ff ff 04 00 04 00 'CUrl'";

std::string TwoPageFile(const std::string& count = "02 00",
                        const std::string& declaration = kClassDeclaration,
                        const std::string& second_tag = "01 80") {
  return count + " " + declaration + " " + kFirstPageFields + " " + second_tag + " " +
         kSecondPageFields;
}

class PagesFileTest : public ::testing::Test {
 protected:
  void TearDown() override { queue_.StopAllScans(); }

  std::vector<std::string> Urls(const PageList& document) {
    std::vector<std::string> urls;
    for (const auto& page : document.pages()) urls.push_back(page->url);
    return urls;
  }

  platform::MemorySettings settings_;
  // Loading and storing never ask the user anything.
  test::ScriptedPrompt prompt_{test::ScriptedPrompt::Unscripted::kFail};
  test::TempDir dir_;
  ScanQueue queue_{nullptr};
  PageList doc_{settings_, prompt_, queue_};
};

TEST_F(PagesFileTest, TwoPagesAreStoredByteForByte) {
  doc_.AddPageRecord(FirstPage());
  doc_.AddPageRecord(SecondPage());
  const std::string golden = test::Hex(test::FromHex(TwoPageFile()));
  EXPECT_EQ(test::Hex(doc_.StorePages()), golden);

  const std::string path = dir_.File("two.vgl");
  ASSERT_TRUE(doc_.SaveAs(path));
  EXPECT_EQ(test::Hex(test::ReadFileBytes(path)), golden);

  PageList loaded(settings_, prompt_, queue_);
  ASSERT_EQ(loaded.Open(path), PageList::LoadResult::kLoaded);
  EXPECT_THAT(Urls(loaded), ::testing::ElementsAre("http://a/", "ftp://b"));
  EXPECT_EQ(test::Hex(loaded.StorePages()), golden);
}

TEST_F(PagesFileTest, EmptyListIsTwoZeroBytes) {
  EXPECT_EQ(test::Hex(doc_.StorePages()), "00 00");
  const std::string path = dir_.File("empty.vgl");
  ASSERT_TRUE(doc_.SaveAs(path));
  EXPECT_EQ(test::Hex(test::ReadFileBytes(path)), "00 00");

  doc_.AddPageRecord(FirstPage());
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
  EXPECT_TRUE(doc_.pages().empty());
}

TEST_F(PagesFileTest, RoundTripKeepsEveryStoredField) {
  auto page = std::make_unique<PageRecord>();
  page->url = "http://example.test/" + std::string(400, 'u');
  page->description = "Caf\xc3\xa9 news";
  page->header = std::string(300, 'h') + "\r\n";  // a three-byte length prefix
  page->first_scanned = 1000;
  page->last_scanned = -2000;
  page->last_updated = INT32_MAX;
  page->last_accessed = INT32_MIN;
  page->changed = 1;
  page->signature = "CRC = 0x0123abcd";
  page->frequency = kWeekly;
  page->keep_local_copy = 1;
  page->body_lines = {"<html>", "</html>"};
  doc_.AddPageRecord(std::move(page));
  const std::string path = dir_.File("round.vgl");
  ASSERT_TRUE(doc_.SaveAs(path));

  PageList loaded(settings_, prompt_, queue_);
  ASSERT_EQ(loaded.Open(path), PageList::LoadResult::kLoaded);
  ASSERT_EQ(loaded.pages().size(), 1u);
  const PageRecord& back = *loaded.pages().front();
  EXPECT_EQ(back.url, "http://example.test/" + std::string(400, 'u'));
  EXPECT_EQ(back.description, "Caf\xc3\xa9 news");
  EXPECT_EQ(back.header, std::string(300, 'h') + "\r\n");
  EXPECT_EQ(back.first_scanned, 1000);
  EXPECT_EQ(back.last_scanned, -2000);
  EXPECT_EQ(back.last_updated, INT32_MAX);
  EXPECT_EQ(back.last_accessed, INT32_MIN);
  EXPECT_EQ(back.changed, 1);
  EXPECT_EQ(back.signature, "CRC = 0x0123abcd");
  EXPECT_EQ(back.frequency, kWeekly);
  EXPECT_EQ(back.keep_local_copy, 1);
  EXPECT_TRUE(back.body_lines.empty());  // the page text is never stored
  EXPECT_EQ(loaded.StorePages(), test::ReadFileBytes(path));
}

TEST_F(PagesFileTest, AcceptedFramingVariants) {
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"the long tag in place of 0x8001",
       TwoPageFile("02 00", kClassDeclaration, "ff 7f 01 00 00 80")},
      {"the 32-bit count", TwoPageFile("ff ff 02 00 00 00")},
      {"another schema number", TwoPageFile("02 00", "ff ff 07 00 04 00 'CUrl'")},
      // A second declaration takes number 3 (the first page is 2); either names the class.
      {"a repeated class declaration", TwoPageFile("02 00", kClassDeclaration, kClassDeclaration)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("variant.vgl");
    test::WriteFileBytes(path, test::FromHex(c.file));
    ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kLoaded);
    EXPECT_THAT(Urls(doc_), ::testing::ElementsAre("http://a/", "ftp://b"));
  }
  // The third page after a second declaration may name either class number.
  const std::string three = "03 00 " + std::string(kClassDeclaration) + " " + kFirstPageFields +
                            " " + kClassDeclaration + " " + kSecondPageFields + " 03 80 " +
                            kSecondPageFields;
  EXPECT_TRUE(doc_.LoadPages(test::FromHex(three)));
}

TEST_F(PagesFileTest, DamagedFileLoadsNothingAndItsBytesAreKept) {
  const std::vector<std::uint8_t> valid = test::FromHex(TwoPageFile());
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"wrong class name", test::FromHex(TwoPageFile("02 00", "ff ff 04 00 04 00 'CUrx'"))},
      {"longer class name", test::FromHex(TwoPageFile("02 00", "ff ff 04 00 05 00 'CUrls'"))},
      {"more pages counted than present", test::FromHex(TwoPageFile("03 00"))},
      {"tag naming the first page, not the class",
       test::FromHex(TwoPageFile("02 00", kClassDeclaration, "02 80"))},
      {"tag naming an unknown number",
       test::FromHex(TwoPageFile("02 00", kClassDeclaration, "05 80"))},
      {"reference to an object read before",
       test::FromHex(TwoPageFile("02 00", kClassDeclaration, "02 00"))},
      {"null object", test::FromHex(TwoPageFile("02 00", kClassDeclaration, "00 00"))},
      {"long tag naming an object",
       test::FromHex(TwoPageFile("02 00", kClassDeclaration, "ff 7f 02 00 00 00"))},
      {"long tag naming the page's number",
       test::FromHex(TwoPageFile("02 00", kClassDeclaration, "ff 7f 02 00 00 80"))},
      {"class tag before any declaration", test::FromHex(TwoPageFile("02 00", "01 80"))},
      {"32-bit count cut short", test::FromHex("ff ff 02 00")},
      // A pages file ends with its last page: what follows shows it is something else.
      {"bytes after the last page", test::FromHex(TwoPageFile() + " de ad be ef")},
      {"one byte after the last page", test::FromHex(TwoPageFile() + " 00")},
      {"a video that begins 00 00", test::FromHex("00 00 00 18 'ftypmp42' 00 00 00 00")},
      {"an empty list and more", test::FromHex("00 00 00 00")},
  };
  // Every proper prefix lacks at least the end of the last page.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    cases.push_back(
        {"prefix of " + std::to_string(n) + " bytes", {valid.begin(), valid.begin() + n}});
  }

  const std::string good = dir_.File("good.vgl");
  test::WriteFileBytes(good, valid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A list of pages is open before, so leftovers of either file would show.
    ASSERT_EQ(doc_.Open(good), PageList::LoadResult::kLoaded);
    const std::string full_good = doc_.path();
    const std::string damaged = dir_.File("damaged.vgl");
    test::WriteFileBytes(damaged, c.bytes);

    EXPECT_EQ(doc_.Open(damaged), PageList::LoadResult::kNotAPagesFile);
    EXPECT_TRUE(doc_.pages().empty());
    EXPECT_FALSE(doc_.IsModified());
    EXPECT_EQ(doc_.path(), damaged);  // the empty list stands in for the file
    EXPECT_EQ(settings_.GetString("Vigilon", "LastDocument", ""), full_good);
    // Nothing is written until the list changes, and then the damaged bytes are kept.
    EXPECT_TRUE(doc_.SaveModified());
    EXPECT_TRUE(doc_.Save());
    EXPECT_EQ(test::ReadFileBytes(damaged), c.bytes);
    doc_.AddPageRecord(SecondPage());
    ASSERT_TRUE(doc_.Save()) << doc_.last_error();
    EXPECT_EQ(test::ReadFileBytes(damaged + ".bak"), c.bytes);
    EXPECT_EQ(test::Hex(test::ReadFileBytes(damaged)),
              test::Hex(test::FromHex("01 00 " + std::string(kClassDeclaration) + " " +
                                      kSecondPageFields)));
    EXPECT_EQ(test::ReadFileBytes(good), valid);
    doc_.Close();
    EXPECT_EQ(settings_.GetString("Vigilon", "LastDocument", ""), damaged);
    std::filesystem::remove(damaged + ".bak");
  }
}

TEST_F(PagesFileTest, MissingFileCannotBeOpenedAndIsCreatedByTheFirstSave) {
  doc_.AddPageRecord(FirstPage());
  const std::string absent = dir_.File("absent.vgl");
  EXPECT_EQ(doc_.Open(absent), PageList::LoadResult::kCannotOpen);
  EXPECT_TRUE(doc_.pages().empty());
  EXPECT_EQ(doc_.last_error(), "No such file or directory");
  EXPECT_EQ(doc_.path(), absent);
  EXPECT_EQ(settings_.GetString("Vigilon", "LastDocument", "unset"), "unset");
  doc_.AddPageRecord(SecondPage());
  ASSERT_TRUE(doc_.Save());
  EXPECT_THAT(Urls(doc_), ::testing::ElementsAre("ftp://b"));
  EXPECT_FALSE(std::filesystem::exists(absent + ".bak"));
}

TEST_F(PagesFileTest, WhatFailedToOpenIsKeptAsideByEachSave) {
  const std::string path = dir_.File("pages.vgl");
  for (const char* backup : {"pages.vgl.bak", "pages.vgl.bak.2", "pages.vgl.bak.3"}) {
    SCOPED_TRACE(backup);
    const std::vector<std::uint8_t> damaged = test::FromHex("03 00 'damaged'");
    test::WriteFileBytes(path, damaged);
    ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
    doc_.AddPageRecord(SecondPage());
    ASSERT_TRUE(doc_.Save());
    EXPECT_EQ(test::ReadFileBytes(dir_.File(backup)), damaged);  // an older backup stays
    doc_.AddPageRecord(SecondPage());
    ASSERT_TRUE(doc_.Save());  // once aside, the list's own file is replaced as usual
  }
  // So does a new list started there after the failed open, as a start-up does.
  test::WriteFileBytes(path, test::FromHex("04 00"));
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
  ASSERT_TRUE(doc_.StartNew(path));
  doc_.AddPageRecord(SecondPage());
  ASSERT_TRUE(doc_.Save());
  EXPECT_EQ(test::Hex(test::ReadFileBytes(dir_.File("pages.vgl.bak.4"))), "04 00");

  // A read-only file is refused, not moved out of the way.
  const std::vector<std::uint8_t> damaged = test::FromHex("03 00");
  test::WriteFileBytes(path, damaged);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  ASSERT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
  doc_.AddPageRecord(SecondPage());
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Permission denied");
  EXPECT_EQ(test::ReadFileBytes(path), damaged);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pages.vgl.bak.5")));
}

TEST_F(PagesFileTest, OnlyRegularFilesAreReadOrReplaced) {
  const auto [fifo, zero, huge] = test::MakeFilesNotToRead(dir_, kMaxPagesFileSize + 1);
  for (const std::string& path : {fifo, zero, huge}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(doc_.Open(path), PageList::LoadResult::kNotAPagesFile);
    EXPECT_EQ(doc_.last_error(), "not a pages file");
    EXPECT_EQ(doc_.path(), path);
  }
  // The FIFO is never replaced by a save (nor is a device; /dev/zero is left out here, as
  // a fault would replace it for the whole machine when the tests run as root).
  ASSERT_EQ(doc_.Open(fifo), PageList::LoadResult::kNotAPagesFile);
  doc_.AddPageRecord(SecondPage());
  EXPECT_FALSE(doc_.Save());
  EXPECT_EQ(doc_.last_error(), "Not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // A folder is not a file that could not be read.
  EXPECT_EQ(doc_.Open(dir_.path()), PageList::LoadResult::kCannotOpen);
  EXPECT_EQ(doc_.last_error(), "Is a directory");
}

TEST_F(PagesFileTest, SixtyFiveThousandPagesAndMore) {
  // 65,534 still fits the 16-bit count; from 65,535 on the count is 0xFFFF and 32 bits.
  for (const std::size_t count : {std::size_t{65534}, std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(count);
    PageList big(settings_, prompt_, queue_);
    for (std::size_t i = 0; i < count; ++i) {
      auto page = std::make_unique<PageRecord>();
      page->url = "ftp://p" + std::to_string(i);
      big.AddPageRecord(std::move(page));
    }
    const std::vector<std::uint8_t> bytes = big.StorePages();
    const std::string count_hex = count == 65534   ? "fe ff"
                                  : count == 65535 ? "ff ff ff ff 00 00"
                                                   : "ff ff 00 00 01 00";
    EXPECT_THAT(test::Hex({bytes.data(), 20}),
                StartsWith(count_hex + " ff ff 04 00 04 00 43 55 72 6c"));

    PageList loaded(settings_, prompt_, queue_);
    ASSERT_TRUE(loaded.LoadPages(bytes));
    ASSERT_EQ(loaded.pages().size(), count);
    EXPECT_EQ(loaded.pages().back()->url, "ftp://p" + std::to_string(count - 1));
    EXPECT_EQ(loaded.StorePages(), bytes);
  }
}

}  // namespace
}  // namespace pw
