/*
 * Exercises the conversions between pages or links and the forms in which they are copied, pasted
 * and dropped: binary page blocks, plain text, shortcut files, UTF-16 link lists, URI lists and
 * file group descriptors. The page block tests share one sample record, built as an object by
 * FillPage and spelled out as bytes in kPageBlockHex, so the two have to change together. The
 * other tests mostly run tables of input and expected output, with output strings often preset to
 * a marker that shows whether a refused input leaves them alone or clears them. No test depends on
 * another having run, and the one that needs real files makes them in its own temporary folder.
 */
#include "exchange/page_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "drop_samples.h"
#include "model/page_record.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::FileGroup;
using test::Utf16;
using ::testing::ElementsAre;

// A page with every stored field set to something that tells it apart.
void FillPage(PageRecord* page) {
  page->url = "http://example.org/a";
  page->description = "Ex";
  page->header = "HTTP/1.0 200 OK\r\n";
  // Four different bytes, so a wrong byte order shows: this is stored as 04 03 02 01.
  page->first_scanned = 0x01020304;
  page->last_scanned = 0x11121314;
  // A negative value checks that the sign survives; it is stored as fe ff ff ff.
  page->last_updated = -2;
  page->last_accessed = 7;
  page->changed = 1;
  page->signature = "CRC = 0x0000abcd";
  page->frequency = kWeekly;
  page->keep_local_copy = 1;
}

// The bytes of FillPage's record, 87 in all. Each string has its length in front, as in 14 (20
// characters) before the URL and 11 (17, with the CR LF counted) before the header. The numbers
// are 32-bit, low byte first, in the order first_scanned, last_scanned, last_updated,
// last_accessed, changed, then after the signature frequency and keep_local_copy. Quoted runs
// stand for their own characters.
constexpr char kPageBlockHex[] =
    "14 'http://example.org/a' 02 'Ex' 11 'HTTP/1.0 200 OK' 0d 0a"
    " 04 03 02 01  14 13 12 11  fe ff ff ff  07 00 00 00  01 00 00 00"
    " 10 'CRC = 0x0000abcd' 02 00 00 00  01 00 00 00";

TEST(PageBlock, IsTheStoredRecordWithNothingBeforeIt) {
  PageRecord page;
  FillPage(&page);
  // The expected bytes have no place for the body, so this line would make the comparison fail if
  // a body were ever stored in the block.
  page.body_lines = {"<html>"};
  EXPECT_EQ(test::Hex(StorePageBlock(page)), test::Hex(test::FromHex(kPageBlockHex)));
}

TEST(PageBlock, LoadsEveryStoredField) {
  // Loads from the fixed bytes and not from StorePageBlock's output, so a mistake made the same
  // way in storing and loading cannot cancel itself out.
  const std::unique_ptr<PageRecord> page = LoadPageBlock(test::FromHex(kPageBlockHex));
  ASSERT_NE(page, nullptr);
  PageRecord expected;
  FillPage(&expected);
  EXPECT_EQ(page->url, expected.url);
  EXPECT_EQ(page->description, expected.description);
  EXPECT_EQ(page->header, expected.header);
  EXPECT_EQ(page->first_scanned, expected.first_scanned);
  EXPECT_EQ(page->last_scanned, expected.last_scanned);
  EXPECT_EQ(page->last_updated, expected.last_updated);
  EXPECT_EQ(page->last_accessed, expected.last_accessed);
  EXPECT_EQ(page->changed, expected.changed);
  EXPECT_EQ(page->signature, expected.signature);
  EXPECT_EQ(page->frequency, expected.frequency);
  EXPECT_EQ(page->keep_local_copy, expected.keep_local_copy);
  // The block carries no body, so a loaded page starts without one.
  EXPECT_TRUE(page->body_lines.empty());
}

// A block is one page and nothing else: bytes that merely begin like one are refused.
TEST(PageBlock, RefusesAnythingButOneRecordOfAWebPage) {
  const std::vector<std::uint8_t> valid = test::FromHex(kPageBlockHex);
  // Stores an otherwise valid record, which leaves the URL as the one reason for a refusal.
  const auto with_url = [](const std::string& url) {
    PageRecord page;
    FillPage(&page);
    page.url = url;
    return StorePageBlock(page);
  };
  std::vector<std::uint8_t> noise(10 * 1024 * 1024);
  // The fixed seed gives the same 10 MiB on each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise) {
    // Unsigned arithmetic wraps at 32 bits, which is well defined. The byte is taken from the top
    // of the state because the low bits of such a generator repeat after short periods.
    state = state * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  std::vector<std::uint8_t> padded = valid;
  // The 87 bytes of the record stay in front and 4009 zeros follow, so a loader that stopped after
  // the first record would wrongly accept this.
  padded.resize(4096, 0);
  std::vector<std::uint8_t> doubled = valid;
  doubled.insert(doubled.end(), valid.begin(), valid.end());
  std::vector<std::uint8_t> one_more = valid;
  one_more.push_back(0);
  const struct {
    const char* name;
    std::vector<std::uint8_t> block;
  } cases[] = {
      {"one byte more", one_more},
      {"zeros after it", padded},
      {"two records", doubled},
      {"random bytes", noise},
      {"another scheme", with_url("ftp://example.org/")},
      {"no scheme", with_url("example.org/")},
      {"an empty URL", with_url("")},
      {"a line end first", with_url("\r\nhttp://example.org/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadPageBlock(c.block), nullptr);
  }
  // The scheme matches in any case. This also shows that with_url makes blocks that load, so the
  // refusals above come from the URLs themselves.
  EXPECT_NE(LoadPageBlock(with_url("HTTPS://example.org/")), nullptr);
}

// The values the list knows and no other, as a loaded pages file has them.
TEST(PageBlock, FlagsAndFrequencyComeInAsLoadingMakesThem) {
  // Any nonzero flag is expected back as 1, negative ones included: -370663691, 5, 2 and -1 all
  // become 1. A frequency past the known ones, such as 4 or 7, becomes kManual.
  const struct {
    std::int32_t changed, keep_local_copy, frequency;
    std::int32_t loaded_changed, loaded_keep_local_copy, loaded_frequency;
  } cases[] = {
      {0, 0, kHourly, 0, 0, kHourly},
      {1, 1, kManual, 1, 1, kManual},
      {-370663691, 5, 7, 1, 1, kManual},
      {2, -1, -1, 1, 1, kDaily},  // a frequency below Hourly is scanned as Daily
      {0, 0, 4, 0, 0, kManual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed);
    PageRecord page;
    FillPage(&page);
    page.changed = c.changed;
    page.keep_local_copy = c.keep_local_copy;
    page.frequency = c.frequency;
    // The expectations hold for storing and loading taken together; they do not say which of the
    // two brings a value into range.
    const std::unique_ptr<PageRecord> pasted = LoadPageBlock(StorePageBlock(page));
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->changed, c.loaded_changed);
    EXPECT_EQ(pasted->keep_local_copy, c.loaded_keep_local_copy);
    EXPECT_EQ(pasted->frequency, c.loaded_frequency);
  }
}

// A block that another program made: a line end in its URL would reach a check's request.
TEST(PageBlock, UrlEndsAtItsFirstLineEnd) {
  for (const char* url : {"http://x/a\r\nX-Injected: 1", "http://x/a\nX-Injected: 1"}) {
    SCOPED_TRACE(url);
    PageRecord page;
    FillPage(&page);
    page.url = url;
    const std::unique_ptr<PageRecord> pasted = LoadPageBlock(StorePageBlock(page));
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->url, "http://x/a");
    // Cutting the URL must not move the fields after it. The first URL is stored with its full 25
    // characters and comes back with 10, yet the description is still read from its own place.
    EXPECT_EQ(pasted->description, page.description);
  }
}

TEST(PageBlock, EveryShortBlockIsRefused) {
  const std::vector<std::uint8_t> block = test::FromHex(kPageBlockHex);
  // Tries each proper prefix, from no bytes at all to 86 of the 87, so a cut inside a length, a
  // string or a number is covered. The whole block is left out because it loads.
  for (std::size_t size = 0; size < block.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(LoadPageBlock(std::span(block).first(size)), nullptr);
  }
  // A length prefix that claims more than the block holds.
  EXPECT_EQ(LoadPageBlock(test::FromHex("ff ff ff ff ff ff 7f 'http://x'")), nullptr);
}

TEST(UrlText, FirstLineOfAWebUrl) {
  const struct {
    std::string text;
    const char* url;  // null: refused
  } cases[] = {
      {"http://example.org/", "http://example.org/"},
      {"HTTP://EXAMPLE.ORG/A\r\nsecond line", "HTTP://EXAMPLE.ORG/A"},
      {"http://a/\nGET /x HTTP/1.0", "http://a/"},  // a line feed alone ends the URL too
      {"http://a/\rHost: b", "http://a/"},
      {std::string("http://a/\0b", 11), "http://a/"},
      {"https://secure.example.net/?q=1", "https://secure.example.net/?q=1"},
      {"HtTpS://Mixed/", "HtTpS://Mixed/"},
      {"example.org/page", nullptr},
      {"www.example.org", nullptr},
      {"ftp://example.org/", nullptr},
      {" http://leading.blank/", nullptr},
      {"http:/one.slash", nullptr},
      {"http://", "http://"},
      {"", nullptr},
      {"\r\nhttp://second.line/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set anew for each case, so a refusal that wrote to the output would show: a refused text has
    // to leave the caller's string as it was.
    std::string url = "unchanged";
    EXPECT_EQ(UrlFromText(c.text, &url), c.url != nullptr);
    EXPECT_EQ(url, c.url != nullptr ? c.url : "unchanged");
  }
}

TEST(PastedText, TrimmedAndCompletedAsATypedAddress) {
  const struct {
    std::string text;
    PastedText kind;
    const char* url;
  } cases[] = {
      {"http://example.org/", PastedText::kUrl, "http://example.org/"},
      {"  \thttps://leading.blank/  ", PastedText::kUrl, "https://leading.blank/"},
      {"\r\n\nhttp://after.blank.lines/\r\nsecond", PastedText::kUrl, "http://after.blank.lines/"},
      {"www.example.com/page", PastedText::kUrl, "http://www.example.com/page"},
      {" example.com:8080/path\n", PastedText::kUrl, "http://example.com:8080/path"},
      {"HTTP://EXAMPLE.ORG/A\r\nsecond line", PastedText::kUrl, "HTTP://EXAMPLE.ORG/A"},
      {"http://a/\nGET /x HTTP/1.0", PastedText::kUrl, "http://a/"},
      {std::string("http://a/\0b", 11), PastedText::kUrl, "http://a/"},
      {"http://example.org/my page", PastedText::kUrl, "http://example.org/my page"},
      {"ftp://files.example/", PastedText::kOtherScheme, nullptr},
      {"  mailto:someone@example.org", PastedText::kOtherScheme, nullptr},
      {"javascript:alert(1)", PastedText::kOtherScheme, nullptr},
      {"", PastedText::kNoUrl, nullptr},
      {" \r\n\t ", PastedText::kNoUrl, nullptr},
      {"Meeting at 10:30 in room 4", PastedText::kNoUrl, nullptr},
      {"note: buy milk", PastedText::kNoUrl, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string url = "unchanged";
    EXPECT_EQ(UrlFromPastedText(c.text, &url), c.kind);
    EXPECT_EQ(url, c.url != nullptr ? c.url : "unchanged");
  }
}

// An empty result means no URL was found; there is no separate status. The key has to be URL
// itself, so BASEURL does not count, and it has to stand in the InternetShortcut section. If that
// section appears twice, the first URL wins. Section and key match in any case, and blanks, quotes
// and a UTF-8 byte order mark are taken off.
TEST(ShortcutFile, UrlOfTheInternetShortcutSection) {
  const std::string long_url = "https://search.example.com/?q=" + std::string(3000, 'x');
  const struct {
    std::string text;
    std::string url;
  } cases[] = {
      {"[InternetShortcut]\r\nURL=http://example.org/\r\n", "http://example.org/"},
      {"[InternetShortcut]\nURL=http://lf.only/\n", "http://lf.only/"},
      {"[DEFAULT]\r\nBASEURL=http://base/\r\n[InternetShortcut]\r\nURL=http://second/"
       "\r\nIconIndex=0\r\n",
       "http://second/"},
      {"[internetshortcut]\r\nurl=http://any.case/", "http://any.case/"},
      {"  [ InternetShortcut ]  \r\n  URL  =   http://blanks/   \r\n", "http://blanks/"},
      {"[InternetShortcut]\r\nURL=\"http://quoted/\"\r\n", "http://quoted/"},
      {"[InternetShortcut]\r\nURL=http://a/?x=1&y=2\r\n", "http://a/?x=1&y=2"},
      {"\xEF\xBB\xBF[InternetShortcut]\r\nURL=http://marked/\r\n", "http://marked/"},
      {"[InternetShortcut]\r\nURL=" + long_url + "\r\n", long_url},  // read whole, not cut
      {"[InternetShortcut]\r\nIconFile=x\r\n", ""},
      {"[Other]\r\nURL=http://elsewhere/\r\n", ""},
      {"[InternetShortcut]\r\n[Other]\r\nURL=http://elsewhere/\r\n", ""},
      {"[InternetShortcut]\r\nURL=http://first/\r\n[InternetShortcut]\r\nURL=http://again/\r\n",
       "http://first/"},
      {"URL=http://no.section/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Keeps the message short for the row whose URL is over 3000 characters long.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(ShortcutFileUrl(c.text), c.url);
  }
}

TEST(DesktopLink, TypeUrlAndName) {
  const struct {
    std::string text;
    bool link;
    std::string url;
    std::string name;
  } cases[] = {
      {"[Desktop Entry]\nType=Link\nName=Example\nURL=https://example.org/\nIcon=text-html\n", true,
       "https://example.org/", "Example"},
      {"[Desktop Entry]\nEncoding=UTF-8\nName=KDE "
       "link\nName[de]=KDE-Verkn\xC3\xBCpfung\nType=Link\n"
       "URL[$e]=https://kde.example/\n",
       true, "https://kde.example/", "KDE link"},
      {"# made by hand\n\n[Desktop Entry]\r\nType = Link\r\nName = Spaced\\sout\r\nURL = "
       "http://x/\r\n",
       true, "http://x/", "Spaced out"},
      {"[Desktop Entry]\nType=Link\nURL=http://a/\\nHost: injected\n", true, "http://a/", ""},
      {"[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n", false, "", ""},
      {"[Desktop Entry]\nName=No type\nURL=http://a/\n", false, "", ""},
      {"[Desktop Action New]\nType=Link\nURL=http://action/\n[Desktop Entry]\nType=Link\nName=E\n",
       true, "", "E"},
      {"[Desktop Entry]\nType=Link\nName=E\n[Other]\nURL=http://other.group/\n", true, "", "E"},
      {"[Desktop Entry]\ntype=link\nurl=http://case/\n", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start as "x" and are expected empty when nothing is found, even for an entry
    // that is no link. This differs from UrlFromText, which leaves its output alone on refusal.
    std::string url = "x";
    std::string name = "x";
    EXPECT_EQ(ParseDesktopLink(c.text, &url, &name), c.link);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(name, c.name);
  }
}

// The description is the file name without its extension, unless a desktop link gives a Name.
// "editor.DESKTOP" is an application, so its Name is not used and the description is "editor", not
// "Editor". A file that holds no shortcut still gets its description, with an empty URL.
TEST(ShortcutFile, DescriptionsOfDroppedFiles) {
  const struct {
    const char* path;
    const char* text;
    const char* url;
    const char* description;
  } cases[] = {
      {"/home/u/Desktop/News.url", "[InternetShortcut]\r\nURL=http://news/\r\n", "http://news/",
       "News"},
      {"/home/u/Week: end.URL", "[InternetShortcut]\r\nURL=http://w/\r\n", "http://w/",
       "Week: end"},
      {"/x/.url", "[InternetShortcut]\r\nURL=http://w/\r\n", "http://w/", ""},
      {"/x/Broken.url", "not a shortcut", "", "Broken"},
      {"/x/Link to site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://site/\n",
       "http://site/", "Site"},
      {"/x/Nameless.desktop", "[Desktop Entry]\nType=Link\nURL=http://n/\n", "http://n/",
       "Nameless"},
      {"/x/editor.DESKTOP", "[Desktop Entry]\nType=Application\nName=Editor\n", "", "editor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string url;
    std::string description;
    ParseShortcutFile(c.path, c.text, &url, &description);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(description, c.description);
  }
  EXPECT_TRUE(IsShortcutFileName("/a/b.URL"));
  EXPECT_TRUE(IsShortcutFileName("/a/b.Desktop"));
  // The extension has to be the last one, and the dot is required, as the next line shows.
  EXPECT_FALSE(IsShortcutFileName("/a/b.url.txt"));
  EXPECT_FALSE(IsShortcutFileName("/a/burl"));
}

TEST(ShortcutFile, ReadsOnlyTheStartOfRegularFiles) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    test::WriteFileBytes(dir.File(name), std::vector<std::uint8_t>(text.begin(), text.end()));
    return dir.File(name);
  };
  const std::string regular = write("Site.url", "[InternetShortcut]\r\nURL=http://site/\r\n");
  // The URL lies within the first kMaxShortcutFileBytes and the filler is in a line starting with
  // ";", so reading only the start is enough to find it.
  const std::string big_early = write("Big.url", "[InternetShortcut]\r\nURL=http://early/\r\n;" +
                                                     std::string(kMaxShortcutFileBytes, 'x'));
  // The line feeds fill the limit exactly, so the section starts at the first byte that is not
  // read. The file still counts as read, just without a URL.
  const std::string big_late = write("Late.url", std::string(kMaxShortcutFileBytes, '\n') +
                                                     "[InternetShortcut]\r\nURL=http://late/\r\n");
  const std::string fifo = dir.File("Pipe.url");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A folder can carry a shortcut's name too, so the extension alone does not decide whether
  // something is read.
  const std::string folder = dir.File("Folder.url");
  std::filesystem::create_directory(folder);
  const std::string device = dir.File("Zero.url");
  std::filesystem::create_symlink("/dev/zero", device);

  const std::string loop = dir.File("Loop.url");
  // The link points to itself, so following it fails with an error instead of reaching a file.
  std::filesystem::create_symlink(loop, loop);

  const struct {
    std::string path;
    bool read;
    const char* url;
    const char* description;
  } cases[] = {
      {regular, true, "http://site/", "Site"},
      {big_early, true, "http://early/", "Big"},
      {big_late, true, "", "Late"},
      {fifo, false, "", "Pipe"},  // a FIFO nobody writes to would block a plain open and read
      {folder, false, "", "Folder"},
      {device, false, "", "Zero"},  // endless
      {loop, false, "", "Loop"},
      {dir.File("Missing.url"), false, "", "Missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The URL is expected to be cleared even when the file could not be read, while the
    // description still comes from the path, so a caller has a name to show in each case.
    std::string url = "x";
    std::string description;
    EXPECT_EQ(ReadShortcutFile(c.path, &url, &description), c.read);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(description, c.description);
  }
}

TEST(MozUrl, UrlAndTitlePairs) {
  // One stray byte after complete UTF-16 text; it is half a code unit and has to be dropped
  // without harming the title before it.
  auto odd = Utf16(u"http://odd/\nOdd");
  odd.push_back('!');
  // Lines alternate between URL and title, and a missing title gives an empty one. Big-endian text
  // is recognized with or without a byte order mark. Titles come out as UTF-8: a surrogate pair
  // becomes one four-byte character, and a lone surrogate becomes U+FFFD (EF BF BD). The "NUL
  // ends" row gives its length, 23, so that the NUL and the second link really are in the input.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<LinkPair> pairs;
  } cases[] = {
      {"little-endian",
       Utf16(u"https://example.org/\nExample Domain"),
       {{"https://example.org/", "Example Domain"}}},
      {"mark", Utf16(u"\uFEFFhttp://a/\nA"), {{"http://a/", "A"}}},
      {"big-endian mark", Utf16(u"\uFEFFhttp://a/\nA", true), {{"http://a/", "A"}}},
      {"big-endian", Utf16(u"http://a/\nA", true), {{"http://a/", "A"}}},
      {"CR LF", Utf16(u"http://a/\r\nA\r\n"), {{"http://a/", "A"}}},
      {"NUL ends",
       Utf16(std::u16string_view(u"http://a/\nA\0http://b/\nB", 23)),
       {{"http://a/", "A"}}},
      {"two links", Utf16(u"http://a/\nA\nhttp://b/\nB"), {{"http://a/", "A"}, {"http://b/", "B"}}},
      {"no title", Utf16(u"http://a/"), {{"http://a/", ""}}},
      {"empty title", Utf16(u"http://a/\n\n"), {{"http://a/", ""}}},
      {"UTF-8 title",
       Utf16(u"http://a/\nCaf\u00e9 \u65e5\u672c \U0001F600"),
       {{"http://a/", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"}}},
      {"lone surrogate", Utf16(u"http://a/\nx\xD800y"), {{"http://a/", "x\xEF\xBF\xBDy"}}},
      {"odd byte", odd, {{"http://odd/", "Odd"}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMozUrl(c.bytes), c.pairs);
  }
}

TEST(UriList, EntriesAndLocalFiles) {
  // Comments and blank lines are skipped and blanks around an entry are trimmed, but escapes stay
  // as they are: "c%20d.url" is decoded later, by LocalFileFromUri.
  EXPECT_THAT(
      ParseUriList("# comment\r\nfile:///a/News.url\r\n\r\n  https://b/  \r\nfile:///c%20d.url"),
      ElementsAre("file:///a/News.url", "https://b/", "file:///c%20d.url"));
  EXPECT_THAT(ParseUriList(std::string("http://a/\r\n\0http://hidden/", 25)),
              ElementsAre("http://a/"));

  // The host has to be empty or localhost, and the path absolute. A fragment is cut before escapes
  // are decoded, so "frag%23ment.url#x" gives "frag#ment.url". Incomplete or invalid escapes such
  // as "%2" and "%zz" stay as text. An escaped NUL is refused, since a path handed to the system
  // would end there.
  const struct {
    const char* uri;
    const char* path;  // null: not a local file
  } cases[] = {
      {"file:///home/u/News.url", "/home/u/News.url"},
      {"FILE:///a", "/a"},
      {"file://localhost/a/b.url", "/a/b.url"},
      {"file:/short/form.url", "/short/form.url"},
      {"file:///My%20Links/Caf%C3%A9.url", "/My Links/Caf\xC3\xA9.url"},
      {"file:///a%2", "/a%2"},
      {"file:///odd%zz.url", "/odd%zz.url"},
      {"file:///frag%23ment.url#x", "/frag#ment.url"},
      {"file://otherhost/a.url", nullptr},
      {"file:///nul%00.url", nullptr},
      {"file:relative.url", nullptr},
      {"file://", nullptr},
      {"http://a/b.url", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string path = "unchanged";
    EXPECT_EQ(LocalFileFromUri(c.uri, &path), c.path != nullptr);
    EXPECT_EQ(path, c.path != nullptr ? c.path : "unchanged");
  }
}

TEST(FileGroup, ItemsWhollyWithinTheBlock) {
  const std::string full_name(260, 'n');  // no room for a NUL: all 260 bytes
  // The first argument is the count written into the block, given apart from the items so that the
  // two can disagree.
  std::vector<std::uint8_t> block = FileGroup(5, {{120, "News.url"}, {0, ""}, {7, full_name}});
  auto parsed = ParseFileGroupDescriptor(block);
  ASSERT_EQ(parsed.size(), 3u);  // the count says five; three fit
  EXPECT_EQ(parsed[0].size, 120u);
  EXPECT_EQ(parsed[0].name, "News.url");
  EXPECT_EQ(parsed[1].name, "");
  EXPECT_EQ(parsed[2].name, full_name);

  block.pop_back();  // the last item no longer fits whole
  EXPECT_EQ(ParseFileGroupDescriptor(block).size(), 2u);
  // The count limits the result as well: two items are present but only one is announced, so the
  // number returned is the smaller of the two.
  EXPECT_EQ(ParseFileGroupDescriptor(FileGroup(1, {{1, "a"}, {2, "b"}})).size(), 1u);
  // A huge count with no items behind it has to give an empty list, so the count cannot be used
  // unchecked as a size.
  EXPECT_TRUE(ParseFileGroupDescriptor(FileGroup(0xFFFFFFFF, {})).empty());
  // Three bytes are too few even for the count.
  EXPECT_TRUE(ParseFileGroupDescriptor(test::FromHex("01 00 00")).empty());
}

TEST(FileGroup, VirtualShortcutUrls) {
  const std::string shortcut =
      "[InternetShortcut]\r\nURL=http://example.org/page\r\nIconIndex=1\r\n";
  const struct {
    const char* name;
    std::string contents;
    std::uint32_t size;
    const char* url;  // null: the item does not count
  } cases[] = {
      {"sized", shortcut, static_cast<std::uint32_t>(shortcut.size()), "http://example.org/page"},
      {"sized to the value", shortcut, 24 + 8, "http://e"},
      {"size past the data", shortcut, 100000, "http://example.org/page"},
      {"size 24", shortcut, 24, ""},
      {"size 23", shortcut, 23, nullptr},
      {"unsized", shortcut, 0, "http://example.org/page"},
      {"unsized, LF only", "[InternetShortcut]\nURL=https://lf/\n", 0, "https://lf/"},
      {"unsized, no line feed", "[InternetShortcut]URL=http://x/", 0, ""},
      {"unsized, three after line feed", "[InternetShortcut]\nURL", 0, ""},
      {"heading in any case", "[internetshortcut]\r\nURL=http://lower/", 0, "http://lower/"},
      {"NUL ends it", std::string("[InternetShortcut]\r\nURL=http://a/\0rest", 37), 37,
       "http://a/"},
      {"not a shortcut", "<html>http://example.org/</html>", 0, nullptr},
      {"empty", "", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes(c.contents.begin(), c.contents.end());
    std::string url = "unchanged";
    EXPECT_EQ(VirtualShortcutUrl(bytes, c.size, &url), c.url != nullptr);
    // An item that counts but has no URL sets the output to empty, while one that does not count
    // leaves it untouched, so the two can be told apart.
    EXPECT_EQ(url, c.url != nullptr ? c.url : "unchanged");
  }
  EXPECT_EQ(VirtualShortcutDescription("News.url"), "News");
  EXPECT_EQ(VirtualShortcutDescription("a.url"), "a");
  // A name without the .url ending is kept whole, not shortened by four characters.
  EXPECT_EQ(VirtualShortcutDescription("Link"), "Link");
  EXPECT_EQ(VirtualShortcutDescription(""), "");
}

}  // namespace
}  // namespace pw
