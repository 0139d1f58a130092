// The list window's reload (kRebuild: a file opened, the filter changed) over 1,000, 10,000
// and 65,534 pages, in both modes, on real widgets (Qt's offscreen platform). The time per
// row stays flat when the reload is linear in the number of pages.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "document/page_list.h"
#include "platform/settings.h"
#include "support/scripted_prompt.h"
#include "view/actions.h"
#include "view/page_list_view.h"

namespace {

void BM_ViewReload(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const bool details = state.range(1) != 0;
  pw::platform::MemorySettings settings;
  settings.SetInt("Vigilon", "DetailView", details ? 1 : 0);
  pw::test::ScriptedPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList document(settings, prompt, queue);
  for (int i = 0; i < rows; ++i) {
    auto page = std::make_unique<pw::PageRecord>();
    // Descriptions out of label order, so the reload sorts them.
    page->description = "Page " + std::to_string((i * 7919) % rows);
    page->url = "https://example.org/" + std::to_string(i);
    page->header = "HTTP/1.0 200 OK\r\n";
    page->changed = i % 3 == 0 ? 1 : 0;
    page->frequency = pw::kManual;
    document.AddPageRecord(std::move(page));
  }
  pw::ActionCollection actions(nullptr);
  pw::PageListView view(document, settings, actions);
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) {
    view.OnUpdate(pw::ListChange::kRebuild, nullptr);
    QApplication::processEvents();  // the views lay out the new rows
  }
  state.counters["rows"] = rows;
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  document.SetObserver(nullptr);
}
BENCHMARK(BM_ViewReload)
    ->ArgNames({"rows", "details"})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({65534, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({65534, 0})
    ->Unit(benchmark::kMillisecond);

// Pages added one after another with the list window open, as an import adds them: each
// goes to its row in label order.
void BM_ViewAddPages(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  pw::platform::MemorySettings settings;
  settings.SetInt("Vigilon", "DetailView", 1);
  pw::test::ScriptedPrompt prompt;
  for (auto _ : state) {
    // The empty window is made anew each time; its cost is small beside the rows'.
    pw::ScanQueue queue(nullptr);
    pw::PageList document(settings, prompt, queue);
    pw::ActionCollection actions(nullptr);
    pw::PageListView view(document, settings, actions);
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    for (int i = 0; i < rows; ++i) {
      auto page = std::make_unique<pw::PageRecord>();
      page->description = "Bookmark " + std::to_string((i * 7919) % rows);
      page->url = "https://example.org/" + std::to_string(i);
      page->frequency = pw::kManual;
      document.AddPageRecord(std::move(page));
    }
    QApplication::processEvents();
    document.SetObserver(nullptr);
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewAddPages)->ArgName("pages")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A click on a heading of a long list in Details mode, each one turning the order round:
// the sort and the views' new layout, which the click waits for.
void BM_ViewSortByColumn(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int column = static_cast<int>(state.range(1));
  pw::platform::MemorySettings settings;
  settings.SetInt("Vigilon", "DetailView", 1);
  pw::test::ScriptedPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList document(settings, prompt, queue);
  for (int i = 0; i < rows; ++i) {
    auto page = std::make_unique<pw::PageRecord>();
    page->description = i % 10 == 0 ? "" : "Weather forecast " + std::to_string((i * 7919) % rows);
    page->url = "https://example.org/" + std::to_string((i * 104729LL) % rows);
    page->header = i % 7 == 0 ? "" : "HTTP/1.0 200 OK\r\n";
    page->changed = i % 3 == 0 ? 1 : 0;
    page->frequency = pw::kManual;
    document.AddPageRecord(std::move(page));
  }
  pw::ActionCollection actions(nullptr);
  pw::PageListView view(document, settings, actions);
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) {
    view.SortByColumn(column);
    QApplication::processEvents();
  }
  state.counters["rows"] = rows;
  document.SetObserver(nullptr);
}
BENCHMARK(BM_ViewSortByColumn)
    ->ArgNames({"rows", "column"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->Args({65534, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
