// Importing a large bookmarks file: every bookmark is tested against the list and the
// bookmarks before it, so the figure shows whether the import stays linear. Scans are held
// (queued, never run), so the time is the import's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "exchange/bookmarks_import.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

// A browser's export: one bookmark a line, with dates and a short icon; every tenth URL
// comes again in capitals, which the import skips.
std::string BookmarksFile(int count) {
  std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  char line[256];
  for (int i = 0; i < count; ++i) {
    const char* scheme = i % 10 == 9 ? "HTTP" : "http";
    const int page = i % 10 == 9 ? i - 1 : i;
    std::snprintf(
        line, sizeof line,
        "    <DT><A HREF=\"%s://www.example%d.test/news/%06d.html\" ADD_DATE=\"1690000000\" "
        "LAST_VISIT=\"1700000000\" ICON=\"data:image/png;base64,AAAA\">News %d</A>\n",
        scheme, page % 97, page, page);
    text += line;
  }
  return text + "</DL><p>\n";
}

void BM_ImportBookmarks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  test::TempDir dir;
  const std::string path = dir.File("bookmarks.html");
  const std::string text = BookmarksFile(count);
  test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  ScanQueue queue(nullptr);
  queue.HoldScansForTesting(true);
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  ImportCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    auto document = std::make_unique<PageList>(settings, prompt, queue);
    state.ResumeTiming();
    if (!ImportBookmarks(*document, path, &counts)) state.SkipWithError("import failed");
    state.PauseTiming();
    queue.StopAllScans();
    document.reset();
    state.ResumeTiming();
  }
  state.counters["bookmarks"] = count;
  state.counters["added"] = counts.added;
}
BENCHMARK(BM_ImportBookmarks)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw
