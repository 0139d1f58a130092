#include "compare/text_decoding.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/text.h"

namespace pw::compare {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (IsSpace(text.front()) || text.front() == '"' || text.front() == '\''))
    text.remove_prefix(1);
  while (!text.empty() && (IsSpace(text.back()) || text.back() == '"' || text.back() == '\''))
    text.remove_suffix(1);
  return text;
}

void AppendCodePoint(std::uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return length;
}

std::string RepairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII go across whole.
    std::size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    out.append(bytes.substr(i, ascii - i));
    i = ascii;
    if (i == bytes.size()) break;
    const std::size_t length = Utf8SequenceLength(bytes.substr(i));
    if (length == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

// windows-1252's characters for 0x80-0x9F; the five bytes it leaves undefined stand for the
// C1 controls of the same value, as in browsers.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string DecodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else if (byte < 0xA0) {
      AppendCodePoint(kWindows1252High[byte - 0x80], &out);
    } else {
      AppendCodePoint(byte, &out);
    }
  }
  return out;
}

// Decodes with iconv; a sequence it cannot read becomes U+FFFD and the byte after its start
// is tried next. False when iconv cannot open the charset.
bool DecodeWithIconv(std::string_view bytes, const std::string& charset, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  out->reserve(bytes.size() + bytes.size() / 2);
  std::array<char, 16384> buffer{};
  // iconv's input is not const in its declaration, though it only reads it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (true) {
    char* dest = buffer.data();
    std::size_t dest_left = buffer.size();
    const std::size_t result =
        in_left == 0 ? iconv(cd, nullptr, nullptr, &dest, &dest_left)  // flush the state
                     : iconv(cd, &in, &in_left, &dest, &dest_left);
    const int error = errno;
    out->append(buffer.data(), buffer.size() - dest_left);
    if (result != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (error == E2BIG) continue;
    if (error == EILSEQ || error == EINVAL) {  // invalid, or cut short at the end
      out->append(kReplacement);
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      continue;
    }
    out->append(kReplacement);  // no other error is documented; give up on the rest
    break;
  }
  iconv_close(cd);
  // Some converters pass bytes through that are not UTF-8; never hand them on.
  if (!IsValidUtf8(*out)) *out = RepairUtf8(*out);
  return true;
}

bool IsLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
         c == ':';
}

// The value after "charset" in `text` (a parameter list or a meta element's attributes):
// charset, optional spaces, '=', optional spaces and quote, then the name.
std::string CharsetParameter(std::string_view text) {
  const std::string folded = platform::FoldAscii(text);
  std::size_t at = 0;
  while ((at = folded.find("charset", at)) != std::string::npos) {
    at += 7;
    std::size_t i = at;
    while (i < folded.size() && IsSpace(folded[i])) ++i;
    if (i >= folded.size() || folded[i] != '=') continue;
    ++i;
    while (i < folded.size() && (IsSpace(folded[i]) || folded[i] == '"' || folded[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < folded.size() && !IsSpace(folded[end]) && folded[end] != ';' &&
           folded[end] != '"' && folded[end] != '\'' && folded[end] != '>' && folded[end] != ',')
      ++end;
    if (end > i) return std::string(Trim(std::string_view(folded).substr(i, end - i)));
  }
  return {};
}

}  // namespace

std::string CharsetOfContentType(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  if (semicolon == std::string_view::npos) return {};
  return CharsetParameter(content_type.substr(semicolon + 1));
}

std::string CharsetOfMeta(std::string_view html) {
  constexpr std::size_t kHeadLimit = 64 * 1024;
  const std::string head = platform::FoldAscii(html.substr(0, kHeadLimit));
  const std::size_t body = head.find("<body");
  const std::string_view scanned = std::string_view(head).substr(0, body);
  std::size_t at = 0;
  while ((at = scanned.find("<meta", at)) != std::string_view::npos) {
    const std::size_t close = scanned.find('>', at);
    const std::string_view tag =
        scanned.substr(at, close == std::string_view::npos ? close : close - at);
    at += 5;
    std::string charset = CharsetParameter(tag);
    if (charset.empty()) continue;
    // A page that could be read this far as ASCII is not UTF-16 or UTF-32, whatever it says.
    if (charset.rfind("utf-16", 0) == 0 || charset.rfind("utf-32", 0) == 0) return "utf-8";
    return charset;
  }
  return {};
}

std::string CanonicalCharset(std::string_view label) {
  std::string name(Trim(platform::FoldAscii(label)));
  if (name.empty() || name.size() > 40 || !std::all_of(name.begin(), name.end(), IsLabelCharacter))
    return {};
  static constexpr std::string_view kUtf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8",
                                               "x-unicode20utf8"};
  static constexpr std::string_view kWindows1252[] = {
      "windows-1252", "cp1252", "x-cp1252",       "iso-8859-1", "iso8859-1",      "iso_8859-1",
      "latin1",       "l1",     "cp819",          "ibm819",     "iso-ir-100",     "csisolatin1",
      "us-ascii",     "ascii",  "ansi_x3.4-1968", "iso88591",   "iso_8859-1:1987"};
  if (std::find(std::begin(kUtf8), std::end(kUtf8), name) != std::end(kUtf8)) return "utf-8";
  if (std::find(std::begin(kWindows1252), std::end(kWindows1252), name) != std::end(kWindows1252))
    return "windows-1252";
  if (name == "utf-16" || name == "unicode") return "utf-16le";
  // Labels that pages use for a charset whose pages are in fact written in a larger one
  // (as browsers read them): the larger one decodes both.
  // clang-format off
  static constexpr std::pair<std::string_view, std::string_view> kSupersets[] = {
      {"shift_jis", "cp932"}, {"shift-jis", "cp932"}, {"sjis", "cp932"}, {"x-sjis", "cp932"},
      {"ms_kanji", "cp932"}, {"csshiftjis", "cp932"}, {"windows-31j", "cp932"},
      {"gb2312", "gbk"}, {"gb_2312-80", "gbk"}, {"csgb2312", "gbk"}, {"x-gbk", "gbk"},
      {"chinese", "gbk"},
      {"euc-kr", "cp949"}, {"ks_c_5601-1987", "cp949"}, {"windows-949", "cp949"},
      {"tis-620", "cp874"}, {"iso-8859-11", "cp874"}, {"windows-874", "cp874"},
      {"iso-8859-8-i", "iso-8859-8"}, {"x-mac-roman", "macintosh"}};
  // clang-format on
  for (const auto& [label_name, superset] : kSupersets) {
    if (name == label_name) return std::string(superset);
  }
  // A few names iconv takes mean the locale's charset or a machine word, not a page's.
  if (name == "char" || name == "wchar_t" || name == "ucs-4-internal") return {};
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  iconv_close(cd);
  return name;
}

std::string DecodeToUtf8(std::string_view bytes, std::string_view charset, std::string* used) {
  std::string name;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    name = "utf-8";
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    name = "utf-16le";
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    name = "utf-16be";
    bytes.remove_prefix(2);
  } else {
    name = CanonicalCharset(charset);
  }
  // Unknown charsets are told by the bytes, which need checking only once.
  const bool valid = (name.empty() || name == "utf-8") && IsValidUtf8(bytes);
  if (name.empty()) name = valid ? "utf-8" : "windows-1252";
  std::string text;
  if (name == "utf-8") {
    text = valid ? std::string(bytes) : RepairUtf8(bytes);
  } else if (name == "windows-1252" || !DecodeWithIconv(bytes, name, &text)) {
    name = "windows-1252";
    text = DecodeWindows1252(bytes);
  }
  if (used != nullptr) *used = name;
  return text;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Eight bytes at a time while they are all ASCII, as most of a page is.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace pw::compare
