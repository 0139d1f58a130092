#pragma once

// Builders of the byte formats that drags carry, for the tests and the fuzz seeds.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pw::test {

// UTF-16 code units as bytes, little-endian unless asked otherwise.
inline std::vector<std::uint8_t> Utf16(std::u16string_view text, bool big_endian = false) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    bytes.push_back(big_endian ? high : low);
    bytes.push_back(big_endian ? low : high);
  }
  return bytes;
}

struct FileGroupEntry {
  std::uint32_t size;
  std::string name;
};

// A "FileGroupDescriptor" block: the item count, then one 332-byte descriptor per entry
// with the low 32 bits of the size at 68 and the name at 72.
inline std::vector<std::uint8_t> FileGroup(std::uint32_t count,
                                           const std::vector<FileGroupEntry>& entries) {
  std::vector<std::uint8_t> block(4 + 332 * entries.size());
  for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(count >> (8 * i));
  for (std::size_t n = 0; n < entries.size(); ++n) {
    std::uint8_t* item = block.data() + 4 + 332 * n;
    for (int i = 0; i < 4; ++i)
      item[68 + i] = static_cast<std::uint8_t>(entries[n].size >> (8 * i));
    std::copy(entries[n].name.begin(),
              entries[n].name.begin() + std::min<std::size_t>(entries[n].name.size(), 260),
              item + 72);
  }
  return block;
}

}  // namespace pw::test
