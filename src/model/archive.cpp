/*
 * Decodes and encodes little-endian integers and length-prefixed strings. Every read goes through
 * Take, which checks the bounds and moves the position, so the decoders index their bytes without
 * checks of their own. The writer appends to one vector. ReadString and WriteString must agree on
 * the prefix forms.
 */
#include "model/archive.h"

#include <limits>

namespace pw {

bool ArchiveReader::Take(std::size_t count, const std::uint8_t** data) {
  // Comparing with the bytes left, instead of adding count to pos_, keeps a huge count from
  // overflowing. A failed read moves nothing and leaves *data unset.
  if (failed_ || count > remaining()) {
    failed_ = true;
    return false;
  }
  *data = bytes_.data() + pos_;
  pos_ += count;
  return true;
}

bool ArchiveReader::ReadUInt16(std::uint16_t* value) {
  const std::uint8_t* p = nullptr;
  if (!Take(2, &p)) return false;
  *value = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  return true;
}

bool ArchiveReader::ReadUInt32(std::uint32_t* value) {
  const std::uint8_t* p = nullptr;
  if (!Take(4, &p)) return false;
  *value = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return true;
}

// The bits are reinterpreted as two's complement: FF FF FF FF gives -1.
bool ArchiveReader::ReadInt32(std::int32_t* value) {
  std::uint32_t raw = 0;
  if (!ReadUInt32(&raw)) return false;
  *value = static_cast<std::int32_t>(raw);
  return true;
}

bool ArchiveReader::ReadBytes(std::size_t count, std::string* value) {
  const std::uint8_t* p = nullptr;
  if (!Take(count, &p)) return false;
  value->assign(reinterpret_cast<const char*>(p), count);
  return true;
}

bool ArchiveReader::ReadString(std::string* value) {
  const std::uint8_t* p = nullptr;
  if (!Take(1, &p)) return false;
  std::uint32_t length = p[0];
  // A first byte below 255 is the length itself; 255 leads to a 16-bit length, and 65535 there to
  // a 32-bit one. So FF 2C 01 announces 300 bytes.
  if (length == 0xFF) {
    std::uint16_t length16 = 0;
    if (!ReadUInt16(&length16)) return false;
    length = length16;
    if (length16 == 0xFFFF && !ReadUInt32(&length)) return false;
  }
  return ReadBytes(length, value);
}

void ArchiveWriter::WriteUInt16(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                 static_cast<std::uint8_t>(value >> 8)};
  bytes_.insert(bytes_.end(), bytes, bytes + 2);
}

void ArchiveWriter::WriteUInt32(std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  bytes_.insert(bytes_.end(), bytes, bytes + 4);
}

void ArchiveWriter::WriteInt32(std::int32_t value) {
  WriteUInt32(static_cast<std::uint32_t>(value));
}

void ArchiveWriter::WriteBytes(std::string_view bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void ArchiveWriter::WriteString(std::string_view value) {
  const std::size_t n = value.size();
  if (n < 0xFF) {
    bytes_.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0xFFFE) {
    bytes_.push_back(0xFF);
    WriteUInt16(static_cast<std::uint16_t>(n));
  } else {
    // 65534 already takes this long form, although ReadString would accept it as a 16-bit length
    // too.
    bytes_.push_back(0xFF);
    WriteUInt16(0xFFFF);
    // A text of 4 GiB or more cannot be stored in the 32-bit length; keep what fits.
    const std::size_t kept = std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max());
    WriteUInt32(static_cast<std::uint32_t>(kept));
    WriteBytes(value.substr(0, kept));
    return;
  }
  WriteBytes(value);
}

}  // namespace pw
