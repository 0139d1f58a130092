// A pages file from outside (damaged, or from another machine): never a crash; a file that
// loads stores as bytes that load back and store the same.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "document/pages_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pw::PageRecords pages;
  if (!pw::LoadPagesFile(std::span<const std::uint8_t>(data, size), &pages)) {
    if (!pages.empty()) std::abort();  // a failed load keeps no page
    return 0;
  }
  const std::vector<std::uint8_t> stored = pw::StorePagesFile(pages);
  pw::PageRecords again;
  if (!pw::LoadPagesFile(stored, &again) || again.size() != pages.size()) std::abort();
  if (pw::StorePagesFile(again) != stored) std::abort();
  return 0;
}
