#include "document/pages_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "model/archive.h"
#include "platform/compat_names.h"
#include "platform/files.h"

namespace pw {
namespace {

// The archive's object framing of the pages file.
constexpr std::uint16_t kNewClassTag = 0xFFFF;   // a class declaration follows
constexpr std::uint16_t kClassTag = 0x8000;      // | k: a new object of class number k
constexpr std::uint16_t kBigObjectTag = 0x7FFF;  // a 32-bit tag follows
constexpr std::uint32_t kBigClassTag = 0x80000000;
constexpr std::uint16_t kSchema = 4;
constexpr std::string_view kClassName = compat::kPageClassName;
// A 16-bit count of 0xFFFF says that the real count follows in 32 bits.
constexpr std::uint16_t kBigCountMark = 0xFFFF;

// Pages by owner or by address alike.
template <typename Pages>
std::vector<std::uint8_t> Store(const Pages& pages) {
  ArchiveWriter archive;
  // A buffer that grows by doubling copies and touches twice the list's size.
  std::size_t size = 16 + kClassName.size() + 2 * pages.size();
  for (const auto& page : pages) {
    PageLock lock(page->mutex());
    size += page->StoredSizeBound();
  }
  archive.Reserve(size);
  const std::size_t count = pages.size();
  if (count < kBigCountMark) {
    archive.WriteUInt16(static_cast<std::uint16_t>(count));
  } else {
    archive.WriteUInt16(kBigCountMark);
    archive.WriteUInt32(static_cast<std::uint32_t>(count));
  }
  bool first = true;
  for (const auto& page : pages) {
    if (first) {
      // The class declaration takes number 1, so every later page is tagged 0x8001.
      archive.WriteUInt16(kNewClassTag);
      archive.WriteUInt16(kSchema);
      archive.WriteUInt16(static_cast<std::uint16_t>(kClassName.size()));
      archive.WriteBytes(kClassName);
      first = false;
    } else {
      archive.WriteUInt16(kClassTag | 1);
    }
    PageLock lock(page->mutex());
    page->Write(archive);
  }
  return archive.TakeBytes();
}

template <typename Pages>
bool Write(const std::string& path, const Pages& pages, bool keep_old, std::string* error) {
  // Renaming a new file over the old one would get past the read-only mark, which a
  // write in place would have run into; refuse as that write would.
  if (int reason = 0; platform::IsReadOnlyFile(path, &reason)) {
    if (error != nullptr) *error = std::strerror(reason);
    return false;
  }
  const std::vector<std::uint8_t> bytes = Store(pages);
  // A longer file would be refused when it is opened again.
  if (bytes.size() > kMaxPagesFileSize) {
    if (error != nullptr) *error = std::strerror(EFBIG);
    return false;
  }
  // What failed to load is kept: it may be a damaged list that can still be mended, or a
  // file that was never a list at all.
  std::string moved_to;
  if (keep_old && !platform::MoveAside(path, &moved_to, error)) return false;
  if (!platform::ReplaceFileAtomically(path, bytes, error)) return false;
  if (error != nullptr) error->clear();
  return true;
}

}  // namespace

std::vector<std::uint8_t> StorePagesFile(const PageRecords& pages) { return Store(pages); }

std::vector<std::uint8_t> StorePagesFileFrom(std::span<PageRecord* const> pages) {
  return Store(pages);
}

bool LoadPagesFile(std::span<const std::uint8_t> bytes, PageRecords* pages) {
  ArchiveReader archive(bytes);
  std::uint16_t count16 = 0;
  if (!archive.ReadUInt16(&count16)) return false;
  std::uint32_t count = count16;
  if (count16 == kBigCountMark && !archive.ReadUInt32(&count)) return false;

  // The archive numbers every class declaration and every object in the order read,
  // from 1 (0 is "no object"); true marks the numbers of "CUrl" declarations.
  std::vector<bool> is_class{false};
  PageRecords loaded;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t tag = 0;
    if (!archive.ReadUInt16(&tag)) return false;
    if (tag == kNewClassTag) {
      std::uint16_t schema = 0;  // any schema reads the same layout
      std::uint16_t length = 0;
      std::string name;
      if (!archive.ReadUInt16(&schema) || !archive.ReadUInt16(&length) ||
          !archive.ReadBytes(length, &name) || name != kClassName) {
        return false;
      }
      is_class.push_back(true);
    } else {
      std::uint32_t object_tag = 0;
      if (tag == kBigObjectTag) {
        if (!archive.ReadUInt32(&object_tag)) return false;
      } else {
        object_tag = (static_cast<std::uint32_t>(tag & kClassTag) << 16) | (tag & ~kClassTag);
      }
      // Without the class bit the tag is "no object" or a reference to an object read
      // before; a list holds each page once, so neither belongs in a pages file.
      if ((object_tag & kBigClassTag) == 0) return false;
      const std::uint32_t class_number = object_tag & ~kBigClassTag;
      if (class_number >= is_class.size() || !is_class[class_number]) return false;
    }
    auto page = std::make_unique<PageRecord>();
    if (!page->Read(archive)) return false;
    is_class.push_back(false);
    loaded.push_back(std::move(page));
  }
  // A pages file ends where its last page ends. Anything after it means the file is
  // something else that happens to begin like a list (a video beginning 00 00 is no empty
  // list), and writing a list over it would destroy it.
  if (archive.remaining() != 0) return false;
  pages->splice(pages->end(), loaded);
  return true;
}

PagesFileRead ReadPagesFile(const std::string& path, PageRecords* pages, std::string* error) {
  std::vector<std::uint8_t> bytes;
  switch (platform::ReadWholeFile(path, kMaxPagesFileSize, &bytes, error)) {
    case platform::ReadResult::kRead:
      if (LoadPagesFile(bytes, pages)) return PagesFileRead::kRead;
      break;
    case platform::ReadResult::kFailed:
      return PagesFileRead::kCannotOpen;
    case platform::ReadResult::kNotRegular:
    case platform::ReadResult::kTooLarge:
      break;
  }
  if (error != nullptr) *error = "not a pages file";
  return PagesFileRead::kNotAPagesFile;
}

bool WritePagesFile(const std::string& path, const PageRecords& pages, bool keep_old,
                    std::string* error) {
  return Write(path, pages, keep_old, error);
}

bool WritePagesFileFrom(const std::string& path, std::span<PageRecord* const> pages, bool keep_old,
                        std::string* error) {
  return Write(path, pages, keep_old, error);
}

}  // namespace pw
