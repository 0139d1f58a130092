#pragma once

#include <string>
#include <string_view>

namespace pw::compare {

// How a response's body is compared.
enum class ContentKind {
  kHtml,    // text/html, application/xhtml+xml: its readable text
  kText,    // other text (text/*, JSON, XML, JavaScript...): the text as it is
  kBinary,  // images, sound, video, fonts, archives, octet streams, bytes with NULs: no text
};

// The kind of a body from its Content-Type value ("text/html; charset=utf-8"; "" when the
// response had none) and its bytes. A named text type whose bytes hold a NUL is binary,
// unless they are UTF-16 by their byte order mark or by the header's charset. A type that
// is neither known text nor known binary, or none, is taken from the bytes: binary with a
// NUL, HTML when it opens like a page (<!doctype html, <html...), else text.
ContentKind KindOfContent(std::string_view body, std::string_view content_type);

// The text of a page as it is compared and shown.
struct PageText {
  std::string text;     // valid UTF-8: for HTML one block per line, each ending in '\n'
  bool binary = false;  // no text can be shown: the caller says the binary content changed
  std::string charset;  // the charset the bytes were read in; "" for binary content
};

// The readable text of a body: HTML through HtmlDocument and BlockTextWriter (one block per
// line, whitespace collapsed, scripts and styles dropped, table cells joined by " | "),
// other text decoded to UTF-8 as DecodeToUtf8 does (the header's charset, for XML the
// declaration's encoding, else UTF-8 when valid, else windows-1252) and kept as it is,
// binary content none. Any bytes give a result; time and memory are linear in their size.
// Any thread.
PageText ReadableText(std::string_view body, std::string_view content_type);

}  // namespace pw::compare
