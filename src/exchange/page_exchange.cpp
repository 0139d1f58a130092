/*
 * Turns the forms in which links and pages travel into pages, URLs and descriptions: page blocks,
 * pasted text, shortcut files and the formats a drag offers. Each parser works on bytes or text
 * handed to it and keeps no state between calls; ReadShortcutFile alone opens a file and passes
 * its text to ParseShortcutFile, which picks the parser by the name's ending. The drag parsers
 * mostly split and decode, so a result may be empty or have another scheme, and their caller must
 * still apply IsWebUrl or CompleteWebUrl. Outside text is cut by FirstLine before it becomes a
 * single URL, so no line break or NUL gets into a page's address that way.
 */
#include "exchange/page_exchange.h"

#include <algorithm>

#include "model/archive.h"
#include "model/page_record.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/http_address.h"

namespace pw {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kShortcutSection = "InternetShortcut";
constexpr std::string_view kShortcutExtension = ".url";
constexpr std::string_view kDesktopExtension = ".desktop";

// File group layout: a 32-bit count, then one fixed-size descriptor per item.
constexpr std::size_t kFileGroupHeader = 4;
constexpr std::size_t kFileDescriptorSize = 332;
constexpr std::size_t kSizeLowOffset = 68;
constexpr std::size_t kNameOffset = 72;
// The name is the descriptor's last field: 72 + 260 = 332, so a slice of one whole descriptor
// holds every offset used here.
constexpr std::size_t kNameSize = 260;
// Where the URL's value begins in a shortcut's text: "[InternetShortcut]", CR LF, "URL=".
constexpr std::size_t kShortcutValueOffset = 24;
constexpr std::string_view kShortcutHeading = "[InternetShortcut]";
constexpr std::size_t kUrlKeyLength = 4;  // "URL="

using platform::EqualNoCase;
using platform::StartsWithNoCase;

// The size test must come first: without it the subtraction would wrap and substr would throw. A
// text equal to the suffix counts as ending with it.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Takes off spaces and tabs but not line ends. The result is a view into the argument and lives no
// longer than its characters do.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Calls `line` for each line of `text`, split at CR, LF or CR LF, until it returns false.
template <typename LineFunction>
void ForEachLine(std::string_view text, LineFunction line) {
  // An empty line between two line ends is passed on, but a line end at the very end adds no
  // further line: "a\r\n\r\nb\r\n" gives "a", "" and "b". Empty text gives no call.
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    if (!line(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    // CR LF has to count as one line end; taken as two, it would add an empty line after each real
    // one and upset the URL and title pairs of ParseMozUrl.
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
}

// With the mark left in place, a first line holding a section heading would not begin with '[' and
// the section would be missed.
std::string_view WithoutUtf8Mark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// What follows the last slash of a path.
std::string_view FileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A desktop entry value with its escapes decoded: \s \n \t \r \\.
std::string DecodeDesktopValue(std::string_view value) {
  std::string decoded;
  decoded.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      decoded += value[i];
      continue;
    }
    switch (value[i + 1]) {
      case 's':
        decoded += ' ';
        break;
      case 'n':
        decoded += '\n';
        break;
      case 't':
        decoded += '\t';
        break;
      case 'r':
        decoded += '\r';
        break;
      case '\\':
        decoded += '\\';
        break;
      default:
        decoded += value[i];
        continue;  // not an escape: the backslash stays
    }
    // Steps over the escape's letter, so that "a\sb" becomes "a b" and not "a sb".
    ++i;
  }
  return decoded;
}

// Expects a code point up to U+10FFFF that is no surrogate, which Utf16ToUtf8 sees to. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 text up to its first NUL, as UTF-8. A lone surrogate becomes U+FFFD; an odd
// last byte is dropped.
std::string Utf16ToUtf8(std::span<const std::uint8_t> bytes) {
  // A byte order mark decides and is skipped. Without one, a zero byte before a nonzero one means
  // big-endian, as in 00 68 for "h"; everything else is read as little-endian.
  bool big_endian = false;
  std::size_t pos = 0;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    pos = 2;
  } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    big_endian = true;
    pos = 2;
  } else if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0) {
    big_endian = true;
  }
  const auto unit = [&](std::size_t at) -> char16_t {
    return big_endian ? static_cast<char16_t>(bytes[at] << 8 | bytes[at + 1])
                      : static_cast<char16_t>(bytes[at + 1] << 8 | bytes[at]);
  };
  std::string text;
  text.reserve(bytes.size() / 2);
  for (; pos + 1 < bytes.size(); pos += 2) {
    const char16_t first = unit(pos);
    if (first == 0) break;
    char32_t code = first;
    // The bound on pos + 3 comes before unit(pos + 2), which reads two bytes unchecked; a high
    // surrogate at the end of the data is therefore a lone one.
    if (first >= 0xD800 && first <= 0xDBFF && pos + 3 < bytes.size() && unit(pos + 2) >= 0xDC00 &&
        unit(pos + 2) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of pos keeps the
      // low half from being read again as a lone surrogate.
      code = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (unit(pos + 2) - 0xDC00);
      pos += 2;
    } else if (first >= 0xD800 && first <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(code, &text);
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Least significant byte first, whatever the machine's own order. The caller makes sure that four
// bytes exist at `at`.
std::uint32_t ReadUInt32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> StorePageBlock(PageRecord& page) {
  ArchiveWriter archive;
  page.Write(archive);
  return archive.TakeBytes();
}

// The reverse of StorePageBlock, for a block that may hold anything. Null means that it is not
// exactly one page record with a web URL.
std::unique_ptr<PageRecord> LoadPageBlock(std::span<const std::uint8_t> block) {
  ArchiveReader archive(block);
  auto page = std::make_unique<PageRecord>();
  // Nothing may follow the record: a block that is longer is something else that happens
  // to begin like one.
  if (!page->Read(archive) || archive.remaining() != 0) return nullptr;
  page->url.resize(FirstLine(page->url).size());  // the block may come from any program
  if (!IsWebUrl(page->url)) return nullptr;
  // The record came in as loading does it (the local-copy flag 0 or 1, no frequency above
  // Manual); the changed flag is 0 or 1 too, and a frequency below Hourly is scanned as
  // Daily, so it becomes that.
  page->changed = page->changed != 0 ? 1 : 0;
  if (page->frequency < kHourly) page->frequency = kDaily;
  return page;
}

bool IsWebUrl(std::string_view url) {
  return StartsWithNoCase(url, kHttp) || StartsWithNoCase(url, kHttps);
}

// The length 3 is given because the set itself contains a NUL, at which a plain literal would end.
// Text that begins with a line end gives an empty line.
std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
}

// Stricter than UrlFromPastedText: a blank before the URL makes it fail, and no scheme is added.
// `url` is left alone on failure.
bool UrlFromText(std::string_view text, std::string* url) {
  const std::string_view line = FirstLine(text);
  if (!IsWebUrl(line)) return false;
  url->assign(line);
  return true;
}

PastedText UrlFromPastedText(std::string_view text, std::string* url) {
  // Line ends are skipped here as well, so that FirstLine below finds the first line with
  // something on it and not an empty one.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  const std::string_view line = Trim(FirstLine(text));
  if (line.empty()) return PastedText::kNoUrl;
  // Words (with a colon or not) are no address; a web URL may hold a blank in its path.
  if (!IsWebUrl(line) && line.find_first_of(" \t") != std::string_view::npos) {
    return PastedText::kNoUrl;
  }
  // Completed in a copy, so that `url` changes only when kUrl is returned.
  std::string completed(line);
  if (!CompleteWebUrl(&completed)) return PastedText::kOtherScheme;
  *url = std::move(completed);
  return PastedText::kUrl;
}

std::string DescriptionFromUrl(std::string_view url) {
  std::string shown = UrlForDisplay(url);
  std::string_view rest = shown;
  if (StartsWithNoCase(rest, kHttps)) {
    rest.remove_prefix(kHttps.size());
  } else if (StartsWithNoCase(rest, kHttp)) {
    rest.remove_prefix(kHttp.size());
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  return rest.empty() ? shown : std::string(rest);
}

// Gives the value of the first URL key in the section, without its quotes but otherwise unchecked,
// or an empty text when there is none.
std::string ShortcutFileUrl(std::string_view file_text) {
  bool in_section = false;
  bool section_seen = false;
  std::string url;
  ForEachLine(WithoutUtf8Mark(file_text), [&](std::string_view raw) {
    const std::string_view line = Trim(raw);
    if (line.starts_with('[')) {
      // Only the first section of that name counts, as the system's profile reader has it.
      if (section_seen) return false;
      const std::size_t close = line.find(']');
      // A heading without its closing bracket opens no section. The name starts at index 1, hence
      // the length close - 1: for "[ab]" close is 3 and two characters are taken.
      in_section = close != std::string_view::npos &&
                   EqualNoCase(Trim(line.substr(1, close - 1)), kShortcutSection);
      section_seen = in_section;
      return true;
    }
    const std::size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos ||
        !EqualNoCase(Trim(line.substr(0, equals)), "URL")) {
      return true;
    }
    std::string_view value = Trim(line.substr(equals + 1));
    // Only a matching pair of quotes is removed; the size test keeps a lone quote from counting as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    url.assign(value);
    // The first URL key settles the result, even when its value is empty.
    return false;
  });
  return url;
}

// Unlike in ShortcutFileUrl, group and key names must match in case. True means that the entry is
// a link, not that it has a URL: both outputs may still be empty.
bool ParseDesktopLink(std::string_view file_text, std::string* url, std::string* name) {
  url->clear();
  name->clear();
  bool in_entry = false;
  bool entry_seen = false;
  bool have_url = false;
  bool have_name = false;
  std::string type;
  ForEachLine(WithoutUtf8Mark(file_text), [&](std::string_view raw) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.starts_with('#')) return true;
    if (line.starts_with('[')) {
      if (entry_seen) return false;  // the keys that matter are all in the first such group
      // A group of another name before the entry leaves both flags false, so reading goes on to
      // the next heading.
      in_entry = entry_seen = line == "[Desktop Entry]";
      return true;
    }
    const std::size_t equals = line.find('=');
    if (!in_entry || equals == std::string_view::npos) return true;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (key == "Type" && type.empty()) {
      type = DecodeDesktopValue(value);
    } else if ((key == "URL" || key == "URL[$e]") && !have_url) {
      // "[$e]" asks for shell expansion of the value; a web address has nothing to expand.
      *url = DecodeDesktopValue(value);
      have_url = true;
    } else if (key == "Name" && !have_name) {
      *name = DecodeDesktopValue(value);
      have_name = true;
    }
    return true;
  });
  // Tested after all lines are read, since the Type key may come after URL and Name; what those
  // put into the outputs is taken back here.
  if (type != "Link") {
    url->clear();
    name->clear();
    return false;
  }
  // Cut after decoding, because an escaped \n or \r turns into a real line end only then.
  url->assign(FirstLine(*url));
  return true;
}

bool IsShortcutFileName(std::string_view path) {
  return EndsWithNoCase(path, kShortcutExtension) || EndsWithNoCase(path, kDesktopExtension);
}

// A path that does not end in ".desktop" is treated as an Internet Shortcut, and its last four
// characters are dropped as the extension without a look at them.
void ParseShortcutFile(std::string_view path, std::string_view file_text, std::string* url,
                       std::string* description) {
  if (EndsWithNoCase(path, kDesktopExtension)) {
    std::string name;
    // The result can be ignored: for an entry that is no link both texts are empty, and the
    // description then comes from the file name, "News" for "/tmp/News.desktop".
    ParseDesktopLink(file_text, url, &name);
    *description =
        !name.empty()
            ? name
            : std::string(FileName(path.substr(0, path.size() - kDesktopExtension.size())));
    return;
  }
  url->assign(FirstLine(ShortcutFileUrl(file_text)));
  // A path of four characters or fewer leaves no stem; the test keeps the subtraction from
  // wrapping.
  const std::string_view stem = path.size() > kShortcutExtension.size()
                                    ? path.substr(0, path.size() - kShortcutExtension.size())
                                    : std::string_view();
  description->assign(FileName(stem));
}

bool ReadShortcutFile(const std::string& path, std::string* url, std::string* description) {
  std::vector<std::uint8_t> bytes;
  const bool read = platform::ReadRegularFileStart(path, kMaxShortcutFileBytes, &bytes);
  // A failed read is parsed as an empty file, so that the URL comes out empty while the
  // description is still made from the file name.
  if (!read) bytes.clear();
  ParseShortcutFile(path, AsText(bytes), url, description);
  return read;
}

std::vector<LinkPair> ParseMozUrl(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> lines;
  const std::string text = Utf16ToUtf8(bytes);
  ForEachLine(text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  std::vector<LinkPair> pairs;
  // URL and title lines alternate. Empty lines were kept above, so a missing title does not shift
  // the later pairs; a URL on the last line without a title gets an empty one.
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    pairs.push_back({lines[i], i + 1 < lines.size() ? lines[i + 1] : std::string()});
  }
  return pairs;
}

// Blank lines and those beginning with '#' are left out, and a NUL ends the list. Entries of every
// scheme are returned.
std::vector<std::string> ParseUriList(std::string_view text) {
  std::vector<std::string> entries;
  ForEachLine(text.substr(0, text.find('\0')), [&](std::string_view raw) {
    const std::string_view line = Trim(raw);
    if (!line.empty() && !line.starts_with('#')) entries.emplace_back(line);
    return true;
  });
  return entries;
}

bool IsFileUri(std::string_view uri) { return StartsWithNoCase(uri, "file:"); }

bool LocalFileFromUri(std::string_view uri, std::string* path) {
  if (!IsFileUri(uri)) return false;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualNoCase(host, "localhost")) return false;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return false;
  // Query and fragment go before the escapes are decoded, so that a '#' or '?' belonging to the
  // name survives: "/a%23b.url#top" becomes "/a#b.url".
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands.
    if (rest[i] == '%' && i + 2 < rest.size() && HexDigit(rest[i + 1]) >= 0 &&
        HexDigit(rest[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  // An encoded NUL (%00) would end the path early in system calls taking C strings, and so name a
  // different file from the one whose ending was checked.
  if (decoded.find('\0') != std::string::npos) return false;
  *path = std::move(decoded);
  return true;
}

std::vector<FileGroupItem> ParseFileGroupDescriptor(std::span<const std::uint8_t> block) {
  std::vector<FileGroupItem> items;
  if (block.size() < kFileGroupHeader) return items;
  const std::uint32_t count = ReadUInt32At(block, 0);
  // The count comes from the data, so it is limited to the descriptors that fit: a block of 668
  // bytes that claims 5 items gives (668 - 4) / 332 = 2.
  const std::size_t fit = (block.size() - kFileGroupHeader) / kFileDescriptorSize;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, fit); ++i) {
    const auto item =
        block.subspan(kFileGroupHeader + i * kFileDescriptorSize, kFileDescriptorSize);
    const std::string_view name = AsText(item.subspan(kNameOffset, kNameSize));
    // Every descriptor gets an entry, even with an empty name, because callers use the position in
    // this list as the index for the item's contents. A name without a NUL takes the full 260
    // bytes.
    items.push_back(
        {ReadUInt32At(item, kSizeLowOffset), std::string(name.substr(0, name.find('\0')))});
  }
  return items;
}

// `size` is the length stated in the item's descriptor, where 0 is handled as not known. True may
// come with an empty URL, when the heading is there but no value follows.
bool VirtualShortcutUrl(std::span<const std::uint8_t> contents, std::uint32_t size,
                        std::string* url) {
  const std::string_view text = AsText(contents);
  if (!StartsWithNoCase(text, kShortcutHeading)) return false;
  std::string_view value;
  if (size != 0) {
    // Also keeps the subtraction below from wrapping. With size 50 and 60 bytes of contents, the
    // value is the 26 bytes from offset 24; what lies beyond the stated size is ignored.
    if (size < kShortcutValueOffset) return false;
    if (text.size() > kShortcutValueOffset) {
      value = text.substr(kShortcutValueOffset,
                          std::min<std::size_t>(size, text.size()) - kShortcutValueOffset);
    }
  } else {
    // Without a size the value is found from the first line feed, which also suits a heading that
    // ends in LF alone, where the fixed offset would be one too far.
    const std::size_t line_feed = text.find('\n');
    if (line_feed != std::string_view::npos && text.size() - line_feed - 1 >= kUrlKeyLength) {
      value = text.substr(line_feed + 1 + kUrlKeyLength);
    }
  }
  url->assign(FirstLine(value));
  return true;
}

// Drops the last four characters, "News.url" becoming "News"; a name no longer than that is kept
// whole, so that ".url" does not turn into an empty description.
std::string VirtualShortcutDescription(std::string_view name) {
  return std::string(name.size() > kShortcutExtension.size()
                         ? name.substr(0, name.size() - kShortcutExtension.size())
                         : name);
}

}  // namespace pw
