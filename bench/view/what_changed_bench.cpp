// The What Changed window of one page with 20 kept versions, in a list of 65,534 pages, on
// real widgets (Qt's offscreen platform): from the command until the difference of the
// newest version to the one before it is shown. The versions are news pages of about
// 40 KB whose every version changes a few paragraphs.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTreeView>

#include "dialogs/what_changed_window.h"
#include "document/page_list.h"
#include "history/version_store.h"
#include "platform/qt/qt_ui_thread.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"
#include "view/actions.h"
#include "view/page_commands.h"
#include "view/page_list_view.h"

namespace {

// Builds the version store, the page list and its widgets once, then repeats one cycle: issue the
// command, find the window it opened, pump events until the window reports its difference, and
// delete it with the clock stopped. Only the first page has versions in the store; the others give
// the list its length. The objects that the document and the views refer to are declared outside
// the inner block, so they outlive them.
constexpr int kPages = 65534;
constexpr int kVersions = 20;

// Every request is answered at once with an empty result, so nothing is launched and no caller is
// left waiting for its callback.
class NoShell final : public pw::platform::Shell {
 public:
  void OpenUrl(const std::string&, Done done) override { done({}); }
  void OpenFile(const std::string&, Done done) override { done({}); }
  void StartProgram(const std::string&, const std::string&, Done done) override { done({}); }
};

// Version `n` of a news page: 200 paragraphs, of which those numbered n, n + 50, ... say
// something new.
std::string NewsPage(int n) {
  std::string page = "<html><head><title>News</title></head><body>";
  for (int p = 0; p < 200; ++p) {
    page += "<p>Paragraph " + std::to_string(p) + ": ";
    // Four of the 200 paragraphs match. Version 19 has its news in 19, 69, 119 and 169, version 18
    // in 18, 68, 118 and 168, so these neighbours differ in eight paragraphs.
    page += p % 50 == n % 50 ? "today's report of version " + std::to_string(n) +
                                   " tells what happened in the town hall this morning"
                             : "the long standing report of what the council decided last year";
    page += ", with the words a news page has around them.</p>\n";
  }
  return page + "</body></html>";
}

void BM_WhatChangedOfAPageWith20Versions(benchmark::State& state) {
  pw::platform::QtUiThread ui;
  pw::ScanQueue queue(&ui);
  queue.HoldScansForTesting(true);
  pw::platform::MemorySettings settings;
  pw::test::ScriptedPrompt prompt;
  NoShell shell;
  pw::test::TempDir dir;
  auto store = pw::history::VersionStore::Open(dir.File("history.sqlite")).store;
  if (store == nullptr) {
    state.SkipWithError("no store");
    return;
  }
  // Must equal the address built for i = 0 below, because the versions are stored under it.
  const std::string url = "https://example.org/0";
  for (int n = 0; n < kVersions; ++n) {
    store->Add(url, {1797710400 + 3600 * n, "HTTP/1.1 200 OK", "text/html", NewsPage(n)},
               {30, 30, "today's report"});
  }
  {
    pw::PageList document(settings, prompt, queue);
    for (int i = 0; i < kPages; ++i) {
      auto page = std::make_unique<pw::PageRecord>();
      page->description = "Bookmark " + std::to_string(i);
      page->url = "https://example.org/" + std::to_string(i);
      page->changed = 1;
      page->frequency = pw::kManual;
      document.AddPageRecord(std::move(page));
    }
    pw::ActionCollection actions(nullptr);
    auto view = std::make_unique<pw::PageListView>(document, settings, actions);
    view->change_summaries().SetStore(store.get());
    auto commands =
        std::make_unique<pw::PageCommands>(document, *view, actions, prompt, shell, nullptr);
    view->resize(800, 600);
    view->show();
    QApplication::processEvents();
    // The view sorts its rows by label, so the row is looked up from the record.
    const int row = view->model().FindRow(document.pages().front().get());
    view->SelectRow(row);
    QApplication::processEvents();
    for (auto _ : state) {
      commands->WhatChanged();
      pw::WhatChangedWindow* window = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* w = qobject_cast<pw::WhatChangedWindow*>(top)) window = w;
      }
      if (window == nullptr) {
        // Leaves the loop without returning, so that the teardown below still runs.
        state.SkipWithError("no window");
        break;
      }
      bool shown = false;
      // Connected after the command, so the signal has to come from a later event; one sent during
      // WhatChanged() would be missed.
      QObject::connect(window, &pw::WhatChangedWindow::differenceShown, [&shown] { shown = true; });
      while (!shown) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
      QApplication::processEvents();  // its first paint
      state.PauseTiming();
      // Otherwise the next iteration's search could pick this window again.
      delete window;
      QApplication::processEvents();
      state.ResumeTiming();
    }
    // Commands go before the view they use, and both before the document.
    commands.reset();
    view.reset();
    document.SetObserver(nullptr);
    queue.StopAllScans();
  }
  queue.HoldScansForTesting(false);
}
// Wall time counts here, since waiting in the event loop uses little CPU time.
BENCHMARK(BM_WhatChangedOfAPageWith20Versions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
