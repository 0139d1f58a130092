/*
 * Finds the program's version block in an ELF file and answers queries on its text. Load walks the
 * section table to the named section, cuts the bytes at the first zero and passes them to
 * LoadBlock, which keeps the text and parses the file version and the translation from it. The
 * string lookups search that kept text on each call, using the translation to form the path, so a
 * load has to come first. Each offset and size taken from the file is checked against the file's
 * length before bytes are read.
 */
#include "dialogs/version_info.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace pw {
namespace {

// More than any version block needs; a larger section is not ours.
constexpr std::uint64_t kMaxBlockSize = 64 * 1024;

// Little-endian ELF64, the only kind this program is built as.
constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;
constexpr std::uint32_t kNoBits = 8;  // SHT_NOBITS: the section has no bytes in the file
constexpr std::uint16_t kExtendedIndex = 0xffff;  // SHN_XINDEX

// Goes from the last byte to the first, so the last ends up highest: the bytes 34 12 give 0x1234.
// The result holds at most 8 bytes.
std::uint64_t ReadLe(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

class FileReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      const std::streamoff end = in_.tellg();
      // A failed tellg gives -1, which becomes size 0, so that Read refuses every non-empty
      // request.
      size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
  }
  bool ok() const { return static_cast<bool>(in_); }
  // Reads `count` bytes at `offset`, refusing anything past the end of the file.
  bool Read(std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    // Subtracts rather than adds, since offset + count could wrap around. In a file of 100 bytes,
    // 20 bytes at offset 90 are refused because only 10 are left.
    if (offset > size_ || count > size_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// The fields of a section header that the search needs. `name` is an offset into the section of
// names, not the name itself.
struct Section {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

// Reads one entry of the section table. Entries lie `entry_size` bytes apart, which may be more
// than the 64 bytes read here; the caller has to rule out a size of zero, which is divided by
// below.
bool ReadSection(FileReader& file, std::uint64_t table, std::uint64_t entry_size,
                 std::uint64_t index, Section* section) {
  std::array<std::uint8_t, kSectionHeaderSize> raw{};
  // Keeps table + index * entry_size from wrapping around to a valid offset.
  if (index > (UINT64_MAX - table) / entry_size) return false;
  if (!file.Read(table + index * entry_size, raw.size(), raw.data())) return false;
  section->name = static_cast<std::uint32_t>(ReadLe(&raw[0], 4));
  section->type = static_cast<std::uint32_t>(ReadLe(&raw[4], 4));
  section->offset = ReadLe(&raw[24], 8);
  section->size = ReadLe(&raw[32], 8);
  section->link = static_cast<std::uint32_t>(ReadLe(&raw[40], 4));
  return true;
}

// The bytes of the named section of an ELF file, or false.
bool ReadElfSection(const std::string& path, std::string_view wanted, std::string* bytes) {
  FileReader file(path);
  if (!file.ok()) return false;
  std::array<std::uint8_t, kElfHeaderSize> header{};
  if (!file.Read(0, header.size(), header.data())) return false;
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return false;
  if (header[4] != 2 || header[5] != 1) return false;  // ELFCLASS64, ELFDATA2LSB
  // From the ELF64 header: the offset of the section table, the size of an entry, the number of
  // entries, and the index of the section that holds the names.
  const std::uint64_t table = ReadLe(&header[0x28], 8);
  const std::uint64_t entry_size = ReadLe(&header[0x3a], 2);
  std::uint64_t count = ReadLe(&header[0x3c], 2);
  std::uint64_t names_index = ReadLe(&header[0x3e], 2);
  if (table == 0 || entry_size < kSectionHeaderSize) return false;

  // With many sections the count and the names' index live in section 0.
  Section first;
  if (!ReadSection(file, table, entry_size, 0, &first)) return false;
  if (count == 0) count = first.size;
  if (names_index == kExtendedIndex) names_index = first.link;
  Section names;
  if (names_index >= count || !ReadSection(file, table, entry_size, names_index, &names)) {
    return false;
  }

  // One byte more than the name, for its terminating zero: without it a longer name that starts
  // with the wanted one would match too.
  std::vector<std::uint8_t> name(wanted.size() + 1);
  // Section 0 is reserved by the format and has no name to match.
  for (std::uint64_t i = 1; i < count; ++i) {
    Section section;
    // Also bounds the loop: however large the count claims to be, the first entry past the end of
    // the file ends the search.
    if (!ReadSection(file, table, entry_size, i, &section)) return false;
    // The name and its zero have to fit in what is left of the names section; the first test keeps
    // the subtraction from wrapping.
    if (section.name >= names.size || names.size - section.name < name.size()) continue;
    if (!file.Read(names.offset + section.name, name.size(), name.data())) continue;
    if (std::string_view(reinterpret_cast<const char*>(name.data()), wanted.size()) != wanted ||
        name[wanted.size()] != 0) {
      continue;
    }
    // The first section of that name decides; one that is unusable fails the load instead of
    // letting the search go on.
    if (section.type == kNoBits || section.size > kMaxBlockSize) return false;
    bytes->resize(static_cast<std::size_t>(section.size));
    return file.Read(section.offset, bytes->size(), reinterpret_cast<std::uint8_t*>(bytes->data()));
  }
  return false;
}

// A number of at most 16 bits in `base` at the front of `text`, which then moves past it.
bool TakeNumber(std::string_view* text, int base, std::uint32_t* value) {
  while (!text->empty() && (text->front() == ' ' || text->front() == '.')) text->remove_prefix(1);
  const char* end = text->data() + text->size();
  // Stops at the first character that is no digit in `base`: "0409 04B0" in base 16 gives 0x0409
  // and leaves " 04B0" for the next call. An empty text is an error.
  auto [next, error] = std::from_chars(text->data(), end, *value, base);
  if (error != std::errc() || *value > 0xffff) return false;
  text->remove_prefix(static_cast<std::size_t>(next - text->data()));
  return true;
}

#include "version_block.inc"

}  // namespace

const char* BuiltInVersionBlock() { return kBuiltInVersionBlock; }

bool VersionInfo::Load(const std::string& path) {
  std::string block;
  // A failed load also drops what an earlier one had read.
  if (!ReadElfSection(path, kSectionName, &block)) {
    *this = VersionInfo();
    return false;
  }
  // The section holds the text and its terminating zero.
  if (const std::size_t zero = block.find('\0'); zero != std::string::npos) block.resize(zero);
  return LoadBlock(block);
}

// Success depends on the translation alone: a missing or damaged file version only leaves
// has_fixed_ false. The text is kept even when this returns false, so QueryValue still works on
// it.
bool VersionInfo::LoadBlock(const std::string& text) {
  *this = VersionInfo();
  block_ = text;

  std::uint32_t parts[8] = {};
  if (std::optional<std::string> fixed = QueryValue("\\")) {
    std::string_view rest(*fixed);
    has_fixed_ = true;
    // All eight numbers, those of the file version and of the product version, have to parse,
    // though only the first four are used.
    for (std::uint32_t& part : parts) {
      if (!TakeNumber(&rest, 10, &part)) {
        has_fixed_ = false;
        break;
      }
    }
    if (has_fixed_) {
      file_version_ms_ = parts[0] << 16 | parts[1];
      file_version_ls_ = parts[2] << 16 | parts[3];
    }
  }

  std::optional<std::string> translation = QueryValue("\\VarFileInfo\\Translation");
  if (!translation) return false;
  std::string_view rest(*translation);
  std::uint32_t language = 0;
  std::uint32_t code_page = 0;
  if (!TakeNumber(&rest, 16, &language) || !TakeNumber(&rest, 16, &code_page)) return false;
  translation_ = language << 16 | code_page;
  return true;
}

// Scans the lines from the top, so the first match wins. Paths compare without regard to case; a
// line without a tab is skipped, and the value runs from the first tab to the end of the line,
// further tabs included.
std::optional<std::string> VersionInfo::QueryValue(const std::string& path) const {
  std::string_view rest(block_);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && platform::EqualNoCase(line.substr(0, tab), path)) {
      return std::string(line.substr(tab + 1));
    }
  }
  return std::nullopt;
}

std::string VersionInfo::GetString(const std::string& name) const {
  // Eight hexadecimal digits and the terminating zero.
  char table[9];
  std::snprintf(table, sizeof table, "%08X", static_cast<unsigned>(translation_));
  return QueryValue("\\StringFileInfo\\" + std::string(table) + "\\" + name).value_or("");
}

bool VersionInfo::GetFileVersion(std::uint32_t* most_significant,
                                 std::uint32_t* least_significant) const {
  // Leaves both outputs untouched when there is no file version.
  if (!has_fixed_) return false;
  *most_significant = file_version_ms_;
  *least_significant = file_version_ls_;
  return true;
}

// The words 0x00010002 and 0x00030004 give "Version 1.2.3".
std::string VersionText(std::uint32_t most_significant, std::uint32_t least_significant) {
  char text[64];
  std::snprintf(text, sizeof text, "Version %d.%d.%d", static_cast<int>(most_significant >> 16),
                static_cast<int>(most_significant & 0xffff),
                static_cast<int>(least_significant >> 16));
  return text;
}

}  // namespace pw
