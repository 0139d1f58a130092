// Writes a pages file for the window benchmarks:
//   make_pages_file FILE PAGES URL-BASE
// PAGES pages, each "Changed!", scanned only when asked (so the program starts no scan of its
// own), described "Page NNNNNN" and addressed URL-BASE followed by its number. Every third
// page was last reached with an error, so the Status column has more than one value to sort.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "document/page_list.h"
#include "document/pages_file.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "support/scripted_prompt.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_pages_file FILE PAGES URL-BASE\n");
    return 2;
  }
  const int pages = std::atoi(argv[2]);
  pw::platform::MemorySettings settings;
  pw::test::ScriptedPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList document(settings, prompt, queue);
  for (int i = 0; i < pages; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", (i * 7919) % pages);
    auto page = std::make_unique<pw::PageRecord>();
    page->description = std::string("Page ") + number;
    page->url = argv[3] + std::to_string(i);
    page->header = i % 3 == 0 ? "" : "HTTP/1.0 200 OK\r\n";
    page->signature = "CRC = 0x1a2b3c4d";
    page->first_scanned = 1700000000;
    page->last_scanned = 1718020800;
    page->changed = 1;
    page->frequency = pw::kManual;
    document.AddPageRecord(std::move(page));
  }
  if (!pw::platform::ReplaceFileAtomically(argv[1], pw::StorePagesFile(document.pages()))) {
    std::fprintf(stderr, "make_pages_file: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
