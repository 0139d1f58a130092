#pragma once

// Builders of the byte formats that drags carry, for the tests and the fuzz seeds.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/drop_target.h"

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

// A drag that offers the formats it was given.
class OfferedDrag final : public DragData {
 public:
  OfferedDrag& Offer(const std::string& format, const std::string& text) {
    return Offer(format, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  OfferedDrag& Offer(const std::string& format, std::vector<std::uint8_t> bytes) {
    formats_[format] = std::move(bytes);
    return *this;
  }
  // The next item's "FileContents"; nullopt for an item whose contents are unavailable.
  OfferedDrag& AddContents(std::optional<std::vector<std::uint8_t>> contents) {
    contents_.push_back(std::move(contents));
    return *this;
  }
  OfferedDrag& AddContents(const std::optional<std::string>& text) {
    if (!text) return AddContents(std::optional<std::vector<std::uint8_t>>());
    return AddContents(std::vector<std::uint8_t>(text->begin(), text->end()));
  }
  OfferedDrag& Contents(const std::vector<std::optional<std::string>>& texts) {
    for (const auto& text : texts) AddContents(text);
    return *this;
  }
  // What is offered under `format`, or null.
  const std::vector<std::uint8_t>* Offered(const std::string& format) const {
    const auto found = formats_.find(format);
    return found == formats_.end() ? nullptr : &found->second;
  }

  bool Get(std::string_view format, std::vector<std::uint8_t>* bytes) override {
    const std::vector<std::uint8_t>* offered = Offered(std::string(format));
    if (offered != nullptr) *bytes = *offered;
    return offered != nullptr;
  }
  bool GetFileContents(std::size_t index, std::vector<std::uint8_t>* bytes) override {
    if (index >= contents_.size() || !contents_[index]) return false;
    *bytes = *contents_[index];
    return true;
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>> formats_;
  std::vector<std::optional<std::vector<std::uint8_t>>> contents_;
};

}  // namespace pw::test
