/*
 * Sorts a response body into HTML, other text or binary, and turns the first two into UTF-8.
 * ReadableText asks KindOfContent, which goes by the media type when DeclaredKind knows it and by
 * the bytes when it does not; a NUL byte overrules a declared text type unless IsUtf16 accounts
 * for it. HTML then passes through HtmlDocument and BlockText, other text through DecodeToUtf8. No
 * state is kept between calls.
 */
#include "compare/readable_text.h"

#include <algorithm>
#include <iterator>

#include "compare/html_document.h"
#include "compare/text_decoding.h"
#include "platform/text.h"

namespace pw::compare {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The media type of a Content-Type value, lower case, without parameters or spaces.
std::string MediaType(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole value; "Text/HTML ; charset=utf-8"
  // ends up as "text/html".
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && IsBlank(content_type.front())) content_type.remove_prefix(1);
  while (!content_type.empty() && IsBlank(content_type.back())) content_type.remove_suffix(1);
  return platform::FoldAscii(content_type);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Tells whether NUL bytes can be part of text. Wider than its name: utf-32 and ucs- labels count
// too, since their ASCII characters also contain NULs. Prefixes are compared because
// CanonicalCharset turns "utf-16" into "utf-16le".
bool IsUtf16(std::string_view body, std::string_view content_type) {
  if (body.substr(0, 2) == "\xFF\xFE" || body.substr(0, 2) == "\xFE\xFF") return true;
  const std::string charset = CanonicalCharset(CharsetOfContentType(content_type));
  return charset.rfind("utf-16", 0) == 0 || charset.rfind("utf-32", 0) == 0 ||
         charset.rfind("ucs-", 0) == 0;
}

enum class Declared { kHtml, kText, kBinary, kUnknown };

// Expects MediaType's lower-case result. The order of the tests decides the overlaps: text/html is
// caught before the "text/" prefix, application/xhtml+xml before the "+xml" suffix, and
// image/svg+xml is text because the suffix is tested before "image/".
Declared DeclaredKind(const std::string& type) {
  if (type.empty()) return Declared::kUnknown;
  if (type == "text/html" || type == "application/xhtml+xml") return Declared::kHtml;
  if (type.rfind("text/", 0) == 0) return Declared::kText;
  static constexpr std::string_view kText[] = {
      "application/json",         "application/xml",
      "application/javascript",   "application/ecmascript",
      "application/x-javascript", "application/x-ndjson",
      "application/yaml",         "application/x-yaml",
      "application/toml",         "application/csv",
      "application/sql",          "application/x-sh",
      "application/graphql",      "application/x-www-form-urlencoded"};
  if (std::find(std::begin(kText), std::end(kText), type) != std::end(kText) ||
      EndsWith(type, "+json") || EndsWith(type, "+xml"))
    return Declared::kText;
  static constexpr std::string_view kBinaryTops[] = {"image/", "audio/", "video/", "font/",
                                                     "model/"};
  for (const std::string_view top : kBinaryTops) {
    if (type.rfind(top, 0) == 0) return Declared::kBinary;
  }
  static constexpr std::string_view kBinary[] = {"application/octet-stream",
                                                 "application/pdf",
                                                 "application/zip",
                                                 "application/gzip",
                                                 "application/x-gzip",
                                                 "application/x-tar",
                                                 "application/x-7z-compressed",
                                                 "application/x-bzip2",
                                                 "application/x-xz",
                                                 "application/wasm",
                                                 "application/vnd.ms-fontobject",
                                                 "application/x-shockwave-flash",
                                                 "application/msword",
                                                 "application/vnd.ms-excel"};
  if (std::find(std::begin(kBinary), std::end(kBinary), type) != std::end(kBinary) ||
      type.rfind("application/vnd.openxmlformats", 0) == 0)
    return Declared::kBinary;
  return Declared::kUnknown;
}

bool LooksLikeHtml(std::string_view body) {
  // A byte order mark would otherwise stand in front of the '<' tested below.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  while (!body.empty() && IsBlank(body.front())) body.remove_prefix(1);
  // Folding a copy of 1024 bytes at most keeps the cost fixed however large the body is. A mark
  // may stand anywhere in that window, so a comment or XML declaration can come before the
  // doctype.
  const std::string start = platform::FoldAscii(body.substr(0, 1024));
  if (start.empty() || start.front() != '<') return false;
  static constexpr std::string_view kMarks[] = {"<!doctype html", "<html",  "<head",
                                                "<body",          "<title", "<meta"};
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [&](std::string_view mark) { return start.find(mark) != std::string::npos; });
}

// The encoding an XML declaration names (<?xml version="1.0" encoding="ISO-8859-1"?>).
std::string XmlDeclarationEncoding(std::string_view body) {
  // The declaration counts only at the very first byte. After a byte order mark this gives "",
  // which loses nothing, as DecodeToUtf8 puts the mark above any charset it is passed.
  if (body.substr(0, 5) != "<?xml") return {};
  const std::string_view declaration = body.substr(0, body.find("?>"));
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t begin = declaration.find_first_of("\"'", at);
  if (begin == std::string_view::npos) return {};
  // The value ends at the same kind of quote that opened it, so begin must still point at that
  // quote here and steps past it only afterwards.
  const std::size_t end = declaration.find(declaration[begin], begin + 1);
  if (end == std::string_view::npos) return {};
  ++begin;
  return std::string(declaration.substr(begin, end - begin));
}

}  // namespace

ContentKind KindOfContent(std::string_view body, std::string_view content_type) {
  const bool has_nul = body.find('\0') != std::string_view::npos;
  const bool nul_is_text = has_nul && IsUtf16(body, content_type);
  switch (DeclaredKind(MediaType(content_type))) {
    case Declared::kBinary:
      return ContentKind::kBinary;
    case Declared::kHtml:
      return has_nul && !nul_is_text ? ContentKind::kBinary : ContentKind::kHtml;
    case Declared::kText:
      return has_nul && !nul_is_text ? ContentKind::kBinary : ContentKind::kText;
    case Declared::kUnknown:
      break;
  }
  // Comes before the look at the markup, so a body that opens with <html but holds a stray NUL is
  // binary.
  if (has_nul && !nul_is_text) return ContentKind::kBinary;
  return LooksLikeHtml(body) ? ContentKind::kHtml : ContentKind::kText;
}

PageText ReadableText(std::string_view body, std::string_view content_type) {
  PageText page;
  switch (KindOfContent(body, content_type)) {
    case ContentKind::kBinary:
      page.binary = true;
      break;
    case ContentKind::kHtml: {
      const HtmlDocument document = HtmlDocument::Parse(body, content_type);
      // libxml2 lets a document be handled as a node, as both structs begin with the same fields.
      // The text is copied out before the document frees its tree at the end of this block.
      page.text = BlockText(reinterpret_cast<const xmlNode*>(document.Doc()));
      page.charset = document.Charset();
      break;
    }
    case ContentKind::kText: {
      std::string charset = CanonicalCharset(CharsetOfContentType(content_type));
      // A header label that cannot be decoded has become "" by now, so the declaration gets its
      // turn then as well, not just when the header names no charset.
      if (charset.empty()) charset = CanonicalCharset(XmlDeclarationEncoding(body));
      page.text = DecodeToUtf8(body, charset, &page.charset);
      break;
    }
  }
  return page;
}

}  // namespace pw::compare
