// A bookmarks file imported into the list window of 1,000 pages, on real widgets (Qt's
// offscreen platform), from the start of the import to the rows shown: the file is read,
// its bookmarks checked against the list, added and queued (held, so nothing reaches the
// network). The time per bookmark stays flat when the import costs the views one update.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "document/page_list.h"
#include "exchange/bookmarks_import.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"
#include "view/actions.h"
#include "view/page_list_view.h"

namespace {

constexpr int kListPages = 1000;

// A browser's export; every tenth bookmark is in the list already.
std::string BookmarksFile(int count) {
  std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  char line[256];
  for (int i = 0; i < count; ++i) {
    const std::string url = i % 10 == 0 ? "https://example.org/" + std::to_string(i % kListPages)
                                        : "http://bookmarked.example/" + std::to_string(i);
    std::snprintf(line, sizeof line,
                  "    <DT><A HREF=\"%s\" ADD_DATE=\"1690000000\" LAST_VISIT=\"1700000000\">"
                  "Bookmark %d</A>\n",
                  url.c_str(), (i * 7919) % count);
    text += line;
  }
  return text + "</DL><p>\n";
}

void BM_ImportIntoWindow(benchmark::State& state) {
  const int bookmarks = static_cast<int>(state.range(0));
  const bool details = state.range(1) != 0;
  pw::test::TempDir dir;
  const std::string path = dir.File("bookmarks.html");
  const std::string text = BookmarksFile(bookmarks);
  pw::test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  pw::platform::QueuedUiThread ui;
  pw::ScanQueue queue(&ui);
  queue.HoldScansForTesting(true);
  pw::platform::MemorySettings settings;
  settings.SetInt("Vigilon", "DetailView", details ? 1 : 0);
  pw::test::ScriptedPrompt prompt;
  pw::ImportCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    pw::PageList document(settings, prompt, queue);
    for (int i = 0; i < kListPages; ++i) {
      auto page = std::make_unique<pw::PageRecord>();
      page->description = "Page " + std::to_string(i);
      page->url = "https://example.org/" + std::to_string(i);
      page->frequency = pw::kManual;
      document.AddPageRecord(std::move(page));
    }
    pw::ActionCollection actions(nullptr);
    auto view = std::make_unique<pw::PageListView>(document, settings, actions);
    view->resize(800, 600);
    view->show();
    QApplication::processEvents();
    state.ResumeTiming();

    if (!pw::ImportBookmarks(document, path, &counts)) state.SkipWithError("import failed");
    QApplication::processEvents();  // the views lay out the new rows

    state.PauseTiming();
    queue.StopAllScans();
    view.reset();
    document.SetObserver(nullptr);
    state.ResumeTiming();
  }
  if (counts.added != bookmarks - (bookmarks + 9) / 10) {
    state.SkipWithError("not every new bookmark was added");
  }
  state.counters["bookmarks_per_s"] =
      benchmark::Counter(static_cast<double>(bookmarks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportIntoWindow)
    ->ArgNames({"bookmarks", "details"})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Args({20000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
