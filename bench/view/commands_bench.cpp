// Delete over a large selection on real widgets (Qt's offscreen platform), with the page
// commands and the clipboard commands of the window listening to the selection as they do
// in the program: every page selected, then the Del key's command. The time per page stays
// flat when deleting is linear in the number of selected pages.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>

#include <memory>
#include <string>

#include "document/pages_document.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "support/silent_prompt.h"
#include "view/actions.h"
#include "view/exchange_commands.h"
#include "view/page_commands.h"
#include "view/vigilon_view.h"

namespace {

class NoShell final : public pw::platform::Shell {
 public:
  bool OpenUrl(const std::string&) override { return true; }
  bool OpenFile(const std::string&) override { return true; }
  bool StartProgram(const std::string&, const std::string&) override { return true; }
};

void BM_DeleteSelectedPages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  pw::platform::MemorySettings settings;
  settings.SetInt("Vigilon", "DetailView", 1);
  pw::test::SilentPrompt prompt;
  NoShell shell;
  for (auto _ : state) {
    state.PauseTiming();
    pw::CVigilonDoc document(settings, prompt);
    for (int i = 0; i < pages; ++i) {
      auto page = std::make_unique<pw::CUrl>();
      page->description = "Bookmark " + std::to_string(i);
      page->url = "https://example.org/" + std::to_string(i);
      page->frequency = pw::kManual;
      document.AddPageRecord(std::move(page));
    }
    pw::ActionCollection actions(nullptr);
    auto view = std::make_unique<pw::CVigilonView>(document, settings, actions);
    new pw::ExchangeCommands(*view, actions, prompt, nullptr);  // a child of the view
    auto commands =
        std::make_unique<pw::PageCommands>(document, *view, actions, prompt, shell, nullptr);
    view->resize(800, 600);
    view->show();
    QApplication::processEvents();
    QTreeView* list = view->details_view();
    list->selectionModel()->select(
        QItemSelection(view->model().index(0, 0),
                       view->model().index(pages - 1, pw::PageListModel::kColumnCount - 1)),
        QItemSelectionModel::ClearAndSelect);
    state.ResumeTiming();

    commands->DeleteCommand();
    QApplication::processEvents();

    state.PauseTiming();
    if (!document.pages().empty()) state.SkipWithError("pages left after Delete");
    commands.reset();
    view.reset();
    document.SetObserver(nullptr);
    state.ResumeTiming();
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeleteSelectedPages)
    ->ArgName("pages")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
