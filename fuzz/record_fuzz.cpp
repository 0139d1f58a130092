// One page record read from outside bytes (a pages file or a clipboard block): never a
// crash, and whatever loads stores and loads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "model/archive.h"
#include "model/page_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pw::ArchiveReader reader(std::span<const std::uint8_t>(data, size));
  pw::PageRecord page;
  if (!page.Read(reader)) return 0;
  if (page.frequency > pw::kManual || (page.keep_local_copy != 0 && page.keep_local_copy != 1)) {
    std::abort();
  }
  pw::ArchiveWriter writer;
  page.Write(writer);
  pw::ArchiveReader again(writer.bytes());
  pw::PageRecord copy;
  if (!copy.Read(again) || again.remaining() != 0) std::abort();
  pw::ArchiveWriter second;
  copy.Write(second);
  if (second.bytes() != writer.bytes()) std::abort();
  return 0;
}
