// A pages file from outside (damaged, or from another machine): never a crash; a file that
// loads stores as bytes that load back and store the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "silent_prompt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pw::platform::MemorySettings settings;
  pw::fuzz::SilentPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList doc(settings, prompt, queue);
  if (!doc.LoadPages(std::vector<std::uint8_t>(data, data + size))) {
    if (!doc.pages().empty()) std::abort();  // a failed load keeps no page
    return 0;
  }
  const std::vector<std::uint8_t> stored = doc.StorePages();
  pw::ScanQueue again_queue(nullptr);
  pw::PageList again(settings, prompt, again_queue);
  if (!again.LoadPages(stored) || again.pages().size() != doc.pages().size()) std::abort();
  if (again.StorePages() != stored) std::abort();
  return 0;
}
