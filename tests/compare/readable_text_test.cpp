#include "compare/readable_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "compare/text_decoding.h"

namespace pw::compare {
namespace {

TEST(ReadableText, ByKindOfContent) {
  const struct {
    std::string body;
    const char* content_type;
    ContentKind kind;
    const char* text;
    const char* charset;
  } cases[] = {
      {"<p>One &amp; two</p><script>x</script>", "text/html; charset=utf-8", ContentKind::kHtml,
       "One & two\n", "utf-8"},
      {"<html><body><p>x</p></body></html>", "application/xhtml+xml", ContentKind::kHtml, "x\n",
       "utf-8"},
      // Other text stays as it is, markup and spaces included, only decoded.
      {"a  <b>\r\nline\n", "text/plain", ContentKind::kText, "a  <b>\r\nline\n", "utf-8"},
      {"{\"price\": \"3\xE2\x82\xAC\"}", "application/json", ContentKind::kText,
       "{\"price\": \"3\xE2\x82\xAC\"}", "utf-8"},
      {"caf\xE9", "text/plain", ContentKind::kText, "caf\xC3\xA9", "windows-1252"},
      {"caf\xE9", "text/csv; charset=iso-8859-15", ContentKind::kText, "caf\xC3\xA9",
       "iso-8859-15"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xB1</a>", "application/rss+xml",
       ContentKind::kText, "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xC4\x85</a>",
       "iso-8859-2"},
      {"ok\xFF", "text/plain; charset=utf-8", ContentKind::kText, "ok\xEF\xBF\xBD", "utf-8"},
      {std::string("\xFF\xFEo\0k\0", 6), "text/plain", ContentKind::kText, "ok", "utf-16le"},
      // Without a type, or with one that says nothing, the bytes tell.
      {"  <!DOCTYPE html><title>T</title><p>b</p>", "", ContentKind::kHtml, "T\nb\n", "utf-8"},
      {"just words", "", ContentKind::kText, "just words", "utf-8"},
      {"<p>still a page</p>", "application/x-unheard-of", ContentKind::kText, "<p>still a page</p>",
       "utf-8"},
      {"\x89PNG\r\n\x1A\n", "image/png", ContentKind::kBinary, "", ""},
      {"<p>text</p>", "application/octet-stream", ContentKind::kBinary, "", ""},
      {std::string("GIF89a\0\0", 8), "", ContentKind::kBinary, "", ""},
      {std::string("<p>a\0b</p>", 10), "text/html", ContentKind::kBinary, "", ""},
      {std::string("a\0b", 3), "TEXT/Plain ; charset=utf-8", ContentKind::kBinary, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " as " + c.content_type);
    EXPECT_EQ(KindOfContent(c.body, c.content_type), c.kind);
    const PageText page = ReadableText(c.body, c.content_type);
    EXPECT_EQ(page.text, c.text);
    EXPECT_EQ(page.binary, c.kind == ContentKind::kBinary);
    EXPECT_EQ(page.charset, c.charset);
  }
}

TEST(ReadableText, InvalidBytesAnywhereGiveValidUtf8) {
  std::string bytes;
  for (int i = 1; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // Broken sequences of every kind: cut, overlong, surrogate, past U+10FFFF.
  bytes += "\xC3 \xE2\x82 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF0\x9F\x98";
  for (const char* type :
       {"text/html; charset=utf-8", "text/plain; charset=utf-8", "text/html; charset=shift_jis",
        "text/plain; charset=iso-2022-jp", "text/html", "text/plain"}) {
    SCOPED_TRACE(type);
    for (const std::string& body : {bytes, "<p>" + bytes + "</p>"}) {
      EXPECT_TRUE(IsValidUtf8(ReadableText(body, type).text));
    }
  }
}

TEST(ReadableText, LargePageWhole) {
  // Megabytes of paragraphs, then more than ten megabytes of one preformatted text, then as
  // much without a blank and full of entities: a step quadratic in the size would not end,
  // and the parser alone gives up on such texts.
  std::string html = "<html><body>";
  while (html.size() < 4u * 1024 * 1024) html += "<p>Line of <b>some</b> words &amp; more</p>\n";
  html += "<pre>";
  for (int i = 0; html.size() < 16u * 1024 * 1024; ++i) html += "row " + std::to_string(i) + " x\n";
  html += "</pre><p>";
  while (html.size() < 28u * 1024 * 1024) html += "w&amp;rd";
  html += "</p><p>after &amp; all</p>";
  const PageText page = ReadableText(html, "text/html");
  EXPECT_EQ(page.text.substr(0, 28), "Line of some words & more\nLi");
  EXPECT_NE(page.text.find("x\nrow 976462 x\nw&rdw&rd"), std::string::npos);
  EXPECT_EQ(page.text.substr(page.text.size() - 21), "w&rdw&rd\nafter & all\n");
  EXPECT_EQ(page.text.find('<'), std::string::npos);
  EXPECT_EQ(page.text.find("&amp;"), std::string::npos);
}

}  // namespace
}  // namespace pw::compare
