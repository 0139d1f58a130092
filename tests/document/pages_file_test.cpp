// The pages file as bytes: the framing around the records, what loads and what does not.
#include "document/pages_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/page_record.h"
#include "scan/schedule.h"
#include "support/test_util.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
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

std::vector<std::string> Urls(const PageRecords& pages) {
  std::vector<std::string> urls;
  for (const auto& page : pages) urls.push_back(page->url);
  return urls;
}

PageRecords TwoPages() {
  PageRecords pages;
  pages.push_back(FirstPage());
  pages.push_back(SecondPage());
  return pages;
}

class PagesFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::string error_;
};

TEST_F(PagesFileTest, TwoPagesAreStoredByteForByte) {
  const std::string golden = test::Hex(test::FromHex(TwoPageFile()));
  EXPECT_EQ(test::Hex(StorePagesFile(TwoPages())), golden);

  const std::string path = dir_.File("two.vgl");
  ASSERT_TRUE(WritePagesFile(path, TwoPages(), false, &error_)) << error_;
  EXPECT_EQ(test::Hex(test::ReadFileBytes(path)), golden);

  PageRecords loaded;
  ASSERT_EQ(ReadPagesFile(path, &loaded, &error_), PagesFileRead::kRead);
  EXPECT_THAT(Urls(loaded), ElementsAre("http://a/", "ftp://b"));
  EXPECT_EQ(test::Hex(StorePagesFile(loaded)), golden);
}

TEST_F(PagesFileTest, EmptyListIsTwoZeroBytes) {
  EXPECT_EQ(test::Hex(StorePagesFile({})), "00 00");
  const std::string path = dir_.File("empty.vgl");
  ASSERT_TRUE(WritePagesFile(path, {}, false, &error_));
  EXPECT_EQ(test::Hex(test::ReadFileBytes(path)), "00 00");

  PageRecords loaded;
  ASSERT_EQ(ReadPagesFile(path, &loaded, &error_), PagesFileRead::kRead);
  EXPECT_TRUE(loaded.empty());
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
  PageRecords pages;
  pages.push_back(std::move(page));
  const std::string path = dir_.File("round.vgl");
  ASSERT_TRUE(WritePagesFile(path, pages, false, &error_));

  PageRecords loaded;
  ASSERT_EQ(ReadPagesFile(path, &loaded, &error_), PagesFileRead::kRead);
  ASSERT_EQ(loaded.size(), 1u);
  const PageRecord& back = *loaded.front();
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
  EXPECT_EQ(StorePagesFile(loaded), test::ReadFileBytes(path));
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
    PageRecords loaded;
    ASSERT_EQ(ReadPagesFile(path, &loaded, &error_), PagesFileRead::kRead);
    EXPECT_THAT(Urls(loaded), ElementsAre("http://a/", "ftp://b"));
  }
  // The third page after a second declaration may name either class number.
  const std::string three = "03 00 " + std::string(kClassDeclaration) + " " + kFirstPageFields +
                            " " + kClassDeclaration + " " + kSecondPageFields + " 03 80 " +
                            kSecondPageFields;
  PageRecords loaded;
  EXPECT_TRUE(LoadPagesFile(test::FromHex(three), &loaded));
  EXPECT_THAT(Urls(loaded), ElementsAre("http://a/", "ftp://b", "ftp://b"));
}

TEST_F(PagesFileTest, DamagedFileLoadsNothing) {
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

  const std::string damaged = dir_.File("damaged.vgl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A page is there before, so leftovers of the damaged file, or a loss of what was
    // there, would show.
    PageRecords pages;
    pages.push_back(SecondPage());
    EXPECT_FALSE(LoadPagesFile(c.bytes, &pages));
    EXPECT_THAT(Urls(pages), ElementsAre("ftp://b"));

    test::WriteFileBytes(damaged, c.bytes);
    error_.clear();
    EXPECT_EQ(ReadPagesFile(damaged, &pages, &error_), PagesFileRead::kNotAPagesFile);
    EXPECT_EQ(error_, "not a pages file");
    EXPECT_THAT(Urls(pages), ElementsAre("ftp://b"));
    EXPECT_EQ(test::ReadFileBytes(damaged), c.bytes);  // reading never writes
  }
}

TEST_F(PagesFileTest, WhatCannotBeReadSaysWhy) {
  const auto [fifo, zero, huge] = test::MakeFilesNotToRead(dir_, kMaxPagesFileSize + 1);
  const struct {
    std::string path;
    PagesFileRead result;
    const char* error;
  } cases[] = {
      // Never opened, so neither hangs nor feeds without end.
      {fifo, PagesFileRead::kNotAPagesFile, "not a pages file"},
      {zero, PagesFileRead::kNotAPagesFile, "not a pages file"},
      {huge, PagesFileRead::kNotAPagesFile, "not a pages file"},
      // A folder is not a file that could not be read.
      {dir_.path(), PagesFileRead::kCannotOpen, "Is a directory"},
      {dir_.File("absent.vgl"), PagesFileRead::kCannotOpen, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PageRecords pages;
    error_.clear();
    EXPECT_EQ(ReadPagesFile(c.path, &pages, &error_), c.result);
    EXPECT_EQ(error_, c.error);
    EXPECT_TRUE(pages.empty());
  }
  EXPECT_FALSE(fs::exists(dir_.File("absent.vgl")));
}

TEST_F(PagesFileTest, WriteReplacesTheFileKeepingItsModeAndLink) {
  const std::string path = dir_.File("real.vgl");
  test::WriteFileBytes(path, test::FromHex("00 00"));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string link = dir_.File("link.vgl");
  fs::create_symlink(path, link);

  ASSERT_TRUE(WritePagesFile(link, TwoPages(), false, &error_)) << error_;
  EXPECT_TRUE(error_.empty());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::Hex(test::ReadFileBytes(path)), test::Hex(test::FromHex(TwoPageFile())));
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Nothing but the two names is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("real.vgl", "link.vgl"));
}

TEST_F(PagesFileTest, WriteRefusesWhatItMustNotReplace) {
  // A read-only file: a rename would get past the mark that a write in place meets. Run
  // as root such a write would succeed, so the mark is read from the mode bits.
  const std::string read_only = dir_.File("read-only.vgl");
  test::WriteFileBytes(read_only, test::FromHex("03 00"));
  fs::permissions(read_only, fs::perms::owner_read);
  // A FIFO is never replaced (nor is a device; /dev/zero is left out here, as a fault
  // would replace it for the whole machine when the tests run as root).
  const std::string fifo = test::MakeFilesNotToRead(dir_, 1).fifo;
  const struct {
    std::string path;
    bool keep_old;
    const char* error;
  } cases[] = {
      {read_only, false, "Permission denied"},
      {read_only, true, "Permission denied"},  // refused, not moved out of the way
      {fifo, false, "Not a regular file"},
      {dir_.File("gone/pages.vgl"), false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.keep_old ? " kept" : ""));
    EXPECT_FALSE(WritePagesFile(c.path, TwoPages(), c.keep_old, &error_));
    EXPECT_EQ(error_, c.error);
  }
  EXPECT_EQ(test::Hex(test::ReadFileBytes(read_only)), "03 00");
  EXPECT_FALSE(fs::exists(read_only + ".bak"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(dir_.File("gone")));
}

TEST_F(PagesFileTest, KeepOldMovesEachEarlierFileAside) {
  const std::string path = dir_.File("pages.vgl");
  for (const char* backup : {"pages.vgl.bak", "pages.vgl.bak.2", "pages.vgl.bak.3"}) {
    SCOPED_TRACE(backup);
    const std::vector<std::uint8_t> old = test::FromHex(std::string("03 00 '") + backup + "'");
    test::WriteFileBytes(path, old);
    ASSERT_TRUE(WritePagesFile(path, TwoPages(), true, &error_)) << error_;
    EXPECT_EQ(test::ReadFileBytes(dir_.File(backup)), old);  // an older backup stays
    EXPECT_EQ(test::Hex(test::ReadFileBytes(path)), test::Hex(test::FromHex(TwoPageFile())));
  }
  // Without it, the file is replaced and nothing more is kept.
  ASSERT_TRUE(WritePagesFile(path, {}, false, &error_));
  EXPECT_EQ(test::Hex(test::ReadFileBytes(path)), "00 00");
  EXPECT_FALSE(fs::exists(dir_.File("pages.vgl.bak.4")));
  // Nor is anything moved when there is nothing to keep.
  const std::string fresh = dir_.File("fresh.vgl");
  ASSERT_TRUE(WritePagesFile(fresh, {}, true, &error_));
  EXPECT_FALSE(fs::exists(fresh + ".bak"));
}

TEST_F(PagesFileTest, SixtyFiveThousandPagesAndMore) {
  // 65,534 still fits the 16-bit count; from 65,535 on the count is 0xFFFF and 32 bits.
  for (const std::size_t count : {std::size_t{65534}, std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(count);
    PageRecords big;
    for (std::size_t i = 0; i < count; ++i) {
      auto page = std::make_unique<PageRecord>();
      page->url = "ftp://p" + std::to_string(i);
      big.push_back(std::move(page));
    }
    const std::vector<std::uint8_t> bytes = StorePagesFile(big);
    const std::string count_hex = count == 65534   ? "fe ff"
                                  : count == 65535 ? "ff ff ff ff 00 00"
                                                   : "ff ff 00 00 01 00";
    EXPECT_THAT(test::Hex({bytes.data(), 20}),
                StartsWith(count_hex + " ff ff 04 00 04 00 43 55 72 6c"));

    PageRecords loaded;
    ASSERT_TRUE(LoadPagesFile(bytes, &loaded));
    ASSERT_EQ(loaded.size(), count);
    EXPECT_EQ(loaded.back()->url, "ftp://p" + std::to_string(count - 1));
    EXPECT_EQ(StorePagesFile(loaded), bytes);
  }
}

}  // namespace
}  // namespace pw
