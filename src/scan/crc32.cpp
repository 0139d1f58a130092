#include "scan/crc32.h"

#include <zlib.h>

#include <limits>

namespace pw {

void Crc32::Update(const void* data, std::ptrdiff_t count) {
  const auto* bytes = static_cast<const Bytef*>(data);
  while (count > 0) {
    const auto piece =
        static_cast<uInt>(std::min<std::ptrdiff_t>(count, std::numeric_limits<uInt>::max()));
    value_ = static_cast<std::uint32_t>(crc32(value_, bytes, piece));
    bytes += piece;
    count -= piece;
  }
}

void UpdateWithoutLongNumbers(Crc32& crc, std::string_view line) {
  // Feed the kept stretches straight from the line instead of building a copy: the CRC of
  // the stretches in order is the CRC of the copy.
  std::size_t kept_from = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    if (line[i] < '0' || line[i] > '9') {
      ++i;
      continue;
    }
    std::size_t run_end = i;
    while (run_end < n && line[run_end] >= '0' && line[run_end] <= '9') ++run_end;
    if (run_end - i >= 3) {
      crc.Update(line.substr(kept_from, i - kept_from));
      kept_from = run_end;
    }
    i = run_end;
  }
  crc.Update(line.substr(kept_from));
}

}  // namespace pw
