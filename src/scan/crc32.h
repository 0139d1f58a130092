#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pw {

// CRC-32 of ISO-HDLC (reflected 0xEDB88320, as zlib computes it), accumulated over any
// number of pieces: the CRC of the pieces one after another equals the CRC of their
// concatenation. Value() is the finished (complemented) CRC. zlib's table is built before
// first use and never changes afterwards, so accumulators on many threads are safe.
class Crc32 {
 public:
  void Update(const void* data, std::ptrdiff_t count);
  void Update(std::string_view bytes) {
    Update(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
  }
  std::uint32_t Value() const { return value_; }

 private:
  std::uint32_t value_ = 0;
};

// Feeds `line` to `crc` leaving out every run of three or more decimal digits, so that
// counters and dates in a page do not count as changes. Runs of one or two digits stay.
void UpdateWithoutLongNumbers(Crc32& crc, std::string_view line);

}  // namespace pw
