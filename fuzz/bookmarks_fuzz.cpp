// A bookmarks file from outside: never a crash, and every page it adds is an http or https
// address. Scans are held, so no check ever reaches the network.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "document/page_list.h"
#include "exchange/bookmarks_import.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "silent_prompt.h"

namespace {

bool IsWebAddress(const std::string& url) {
  auto starts = [&](const char* scheme) {
    return strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      "/tmp/pagewarden-bookmarks-fuzz-" + std::to_string(getpid()) + ".html";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  pw::platform::MemorySettings settings;
  pw::fuzz::SilentPrompt prompt;
  pw::ScanQueue queue(nullptr);
  queue.HoldScansForTesting(true);
  pw::PageList doc(settings, prompt, queue);
  pw::ImportCounts counts;
  if (!pw::ImportBookmarks(doc, path, &counts)) std::abort();
  if (counts.added != static_cast<int>(doc.pages().size())) std::abort();
  for (const auto& page : doc.pages()) {
    if (!IsWebAddress(page->url)) std::abort();
  }
  queue.StopAllScans();
  return 0;
}
