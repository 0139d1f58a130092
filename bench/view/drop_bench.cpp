// A "text/uri-list" of many web URLs dropped onto the list window of 1,000 pages, on real
// widgets (Qt's offscreen platform), from the drop event to the rows shown: the URLs are
// read, checked against the list, added in one batch and queued (held, so nothing reaches
// the network). The time per URL stays flat when a drop is linear in its length.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QByteArray>
#include <QDropEvent>
#include <QMimeData>

#include "document/page_list.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "view/actions.h"
#include "view/exchange_commands.h"
#include "view/page_list_view.h"

namespace {

void BM_DropUrlList(benchmark::State& state) {
  const int urls = static_cast<int>(state.range(0));
  constexpr int kListPages = 1000;
  QByteArray list;
  for (int i = 0; i < urls; ++i) {
    // Every tenth one is in the list already.
    list += (i % 10 == 0 ? "https://example.org/" + std::to_string(i % kListPages)
                         : "http://dropped.example/" + std::to_string(i))
                .c_str();
    list += "\r\n";
  }
  QMimeData data;
  data.setData("text/uri-list", list);
  pw::platform::QueuedUiThread ui;
  pw::ScanQueue queue(&ui);
  queue.HoldScansForTesting(true);
  pw::platform::MemorySettings settings;
  settings.SetInt("Vigilon", "DetailView", 1);
  pw::test::ScriptedPrompt prompt;
  std::size_t added = 0;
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
    new pw::ExchangeCommands(*view, actions, prompt, nullptr);  // a child of the view
    view->resize(800, 600);
    view->show();
    QApplication::processEvents();
    state.ResumeTiming();

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    QApplication::processEvents();  // the views lay out the new rows

    state.PauseTiming();
    added = document.pages().size() - kListPages;
    queue.StopAllScans();
    view.reset();
    document.SetObserver(nullptr);
    state.ResumeTiming();
  }
  if (added != static_cast<std::size_t>(urls - (urls + 9) / 10)) {
    state.SkipWithError("not every new URL was added");
  }
  state.counters["urls_per_s"] =
      benchmark::Counter(static_cast<double>(urls) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DropUrlList)
    ->ArgName("urls")
    ->Arg(12000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
