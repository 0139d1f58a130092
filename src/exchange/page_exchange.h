#pragma once

// The byte formats in which pages travel through the clipboard and drag-and-drop: the
// program's own page block, URL text, shortcut files, browsers' link formats and the
// virtual shortcut files of a file group. Pure functions of their bytes; any thread.
//
// Every URL that comes in from outside ends before its first CR or LF (and NUL): a line
// end inside an address would reach the request line of a check and add header lines to
// it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/compat_names.h"

namespace pw {

class PageRecord;

// Format names as they travel between programs.
using compat::kPageFormat;  // "Vigilon.URL"
inline constexpr char kTextFormat[] = "text/plain";
inline constexpr char kUriListFormat[] = "text/uri-list";
inline constexpr char kMozUrlFormat[] = "text/x-moz-url";
inline constexpr char kFileGroupDescriptorFormat[] = "FileGroupDescriptor";
inline constexpr char kFileContentsFormat[] = "FileContents";

// The "Vigilon.URL" block of a page: the page record's eleven stored fields as the pages
// file holds them, with nothing before them. Caller holds the page's lock.
std::vector<std::uint8_t> StorePageBlock(PageRecord& page);
// The page record of a "Vigilon.URL" block, its URL up to its first line end, its flags 0
// or 1 and its frequency one of the four. Null unless the block is exactly one record whose
// URL is a web URL ("http://" or "https://").
std::unique_ptr<PageRecord> LoadPageBlock(std::span<const std::uint8_t> block);

// True when `url` begins with "http://" or "https://", letters in any case.
bool IsWebUrl(std::string_view url);
// `text` up to its first CR, LF or NUL: the one line that a URL may be.
std::string_view FirstLine(std::string_view text);
// The URL that a text holds: its first line, when that is a web URL. False otherwise.
bool UrlFromText(std::string_view text, std::string* url);

// What a pasted text holds.
enum class PastedText {
  kUrl,          // a web URL, with "http://" put in front when it had no scheme
  kOtherScheme,  // an address of another scheme ("ftp://", "mailto:")
  kNoUrl,        // nothing that could be an address: no text, or words with blanks
};
// The URL of a pasted text: its first line that is not blank, without the blanks around it,
// completed as CompleteWebUrl completes a typed address. A line without a scheme that holds
// a blank is taken for words, not an address. `url` is set for kUrl alone.
PastedText UrlFromPastedText(std::string_view text, std::string* url);

// A shortcut file: the value of key "URL" in section "InternetShortcut" of a ".url" file
// (INI syntax: names in any case, blanks around names and values and one pair of quotes
// around the value dropped). Empty when the section or key is missing.
std::string ShortcutFileUrl(std::string_view file_text);

// A desktop link file (".desktop", group "Desktop Entry"): its "URL" and "Name" values,
// escapes decoded. False, with both left empty, unless its "Type" is "Link".
bool ParseDesktopLink(std::string_view file_text, std::string* url, std::string* name);

// How a dropped shortcut file is read: its URL and its description. A ".desktop" file is
// a desktop link described by its Name (the file name when it has none); any other file is
// a ".url" shortcut described by its file name without folder and extension.
void ParseShortcutFile(std::string_view path, std::string_view file_text, std::string* url,
                       std::string* description);
// True when `path` ends in ".url" or ".desktop", letters in any case.
bool IsShortcutFileName(std::string_view path);
// Reads the shortcut file at `path` as ParseShortcutFile does; only its first
// kMaxShortcutFileBytes are read. False, with an empty URL, when the file cannot be read or
// is not a regular file (a FIFO or device is never read).
bool ReadShortcutFile(const std::string& path, std::string* url, std::string* description);
inline constexpr std::size_t kMaxShortcutFileBytes = 256 * 1024;

// A description for a page that came without one: its address without the scheme and
// without a password ("example.org/news" for "https://user:pw@example.org/news").
std::string DescriptionFromUrl(std::string_view url);

// A URL with the title or description that came with it.
struct LinkPair {
  std::string url;
  std::string description;
  bool operator==(const LinkPair&) const = default;
};

// "text/x-moz-url": UTF-16 (byte order from a byte-order mark, else little-endian unless
// the first character's high byte comes first), lines of URL and title in turn, up to a
// NUL. Each URL with the title after it, converted to UTF-8; a last URL without a title
// line gets an empty one.
std::vector<LinkPair> ParseMozUrl(std::span<const std::uint8_t> bytes);

// The entries of a "text/uri-list": its lines without CR, empty lines and "#" comment
// lines left out.
std::vector<std::string> ParseUriList(std::string_view text);
// True when `uri` has the "file" scheme, letters in any case.
bool IsFileUri(std::string_view uri);
// The local path that a "file:" URI names ("file:///p", "file://localhost/p" or
// "file:/p"), percent-decoded. False for another scheme, another host, or a path that
// decodes to a NUL byte.
bool LocalFileFromUri(std::string_view uri, std::string* path);

// One item of a "FileGroupDescriptor" block.
struct FileGroupItem {
  std::uint32_t size = 0;  // the low 32 bits of the file size; 0 when none is given
  std::string name;        // the file name, up to its NUL
};
// The items of a "FileGroupDescriptor" block: as many as its count says, except those
// that do not lie wholly within the block.
std::vector<FileGroupItem> ParseFileGroupDescriptor(std::span<const std::uint8_t> block);
// The URL of an item whose "FileContents" are `contents` and whose descriptor gives
// `size`. False when the contents are not an Internet Shortcut or the size is below 24.
bool VirtualShortcutUrl(std::span<const std::uint8_t> contents, std::uint32_t size,
                        std::string* url);
// A virtual shortcut's description: its file name less the last four characters (the
// extension) when it is longer than that.
std::string VirtualShortcutDescription(std::string_view name);

}  // namespace pw
