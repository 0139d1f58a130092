#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pw {

// Reads the archive's little-endian integers and length-prefixed strings from bytes in
// memory. After the first short read every read returns false, so a caller may check
// once per record. A length prefix longer than the bytes left is a short read, never an
// allocation. One thread at a time; `bytes` must outlive the reader.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool ReadUInt16(std::uint16_t* value);
  bool ReadUInt32(std::uint32_t* value);
  bool ReadInt32(std::int32_t* value);
  bool ReadBytes(std::size_t count, std::string* value);
  bool ReadString(std::string* value);  // 1-, 3- or 7-byte length prefix

  bool failed() const { return failed_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  bool Take(std::size_t count, const std::uint8_t** data);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;  // sticky; set by the first short read
};

// Appends the archive's little-endian integers and length-prefixed strings to a byte
// buffer in memory. Never fails.
class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void WriteUInt16(std::uint16_t value);
  void WriteUInt32(std::uint32_t value);
  void WriteInt32(std::int32_t value);
  void WriteBytes(std::string_view bytes);
  void WriteString(std::string_view value);  // 1-, 3- or 7-byte length prefix

  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace pw
