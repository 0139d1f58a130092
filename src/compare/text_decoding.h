#pragma once

#include <string>
#include <string_view>

namespace pw::compare {

// The charset a Content-Type value names ("text/html; charset=ISO-8859-1" gives
// "iso-8859-1"), lower case and unquoted; "" when it names none.
std::string CharsetOfContentType(std::string_view content_type);
// The charset an HTML page names in a meta element (<meta charset="..."> or the http-equiv
// form's content="...; charset=..."), lower case; "" when it names none. Only the head is
// read (up to <body> or the first 64 KiB), as a browser does before it decodes the page.
std::string CharsetOfMeta(std::string_view html);

// The charset a label names, in the form DecodeToUtf8 reports ("utf-8", "windows-1252",
// "iso-8859-2"), or "" when it names none that can be decoded here. As browsers read them,
// "latin1", "iso-8859-1", "us-ascii" and their aliases are windows-1252, Shift_JIS is cp932,
// GB2312 is gbk, EUC-KR is cp949, TIS-620 is cp874, and "utf-16" is little-endian.
std::string CanonicalCharset(std::string_view label);

// Bytes turned into UTF-8. A byte order mark wins over any name; then `charset` when it is
// one the system can decode (iconv's names and the usual labels: "latin1", "cp1252",
// "utf8"...); otherwise UTF-8 when the bytes are valid UTF-8, else windows-1252, which maps
// every byte. ISO-8859-1 and US-ASCII are read as windows-1252, as browsers do. Sequences
// that are not valid in the charset become U+FFFD, so the result is always valid UTF-8.
// `used` (may be null) receives the charset read ("utf-8", "windows-1252", "iso-8859-2").
// Any thread.
std::string DecodeToUtf8(std::string_view bytes, std::string_view charset,
                         std::string* used = nullptr);

// True when `bytes` are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` that ends on a whole
// character.
std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes);

}  // namespace pw::compare
