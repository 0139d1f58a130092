// Commands over a large selection on real widgets (Qt's offscreen platform), with the page
// commands and the clipboard commands of the window listening to the selection as they do
// in the program: every row selected in Details or Large Icons, the list sorted by its
// Status column first, then Delete, Mark as Seen under Only Updated Pages (every row leaves
// the list) or with every page shown, or Scan Now. The time per page stays flat when a
// command is linear in the number of selected pages.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>

#include "document/page_list.h"
#include "platform/qt/qt_ui_thread.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "view/actions.h"
#include "view/exchange_commands.h"
#include "view/page_commands.h"
#include "view/page_list_view.h"

namespace {

class NoShell final : public pw::platform::Shell {
 public:
  void OpenUrl(const std::string&, Done done) override { done({}); }
  void OpenFile(const std::string&, Done done) override { done({}); }
  void StartProgram(const std::string&, const std::string&, Done done) override { done({}); }
};

// A list of `pages` changed pages in Details mode (or Large Icons), sorted by status, every
// row selected, the first current; the scan queue reports to the view as in the program,
// and starts no check.
class SelectedList {
 public:
  SelectedList(int pages, bool only_updated, bool details = true) : actions_(nullptr) {
    queue_.HoldScansForTesting(true);
    settings_.SetInt("Vigilon", "DetailView", details ? 1 : 0);
    settings_.SetInt("Vigilon", "ShowOnlyNew", only_updated ? 1 : 0);
    for (int i = 0; i < pages; ++i) {
      auto page = std::make_unique<pw::PageRecord>();
      page->description = "Bookmark " + std::to_string(i);
      page->url = "https://example.org/" + std::to_string(i);
      page->header = i % 3 == 0 ? "" : "HTTP/1.0 200 OK\r\n";
      page->changed = 1;
      page->frequency = pw::kManual;
      document_.AddPageRecord(std::move(page));
    }
    view_ = std::make_unique<pw::PageListView>(document_, settings_, actions_);
    new pw::ExchangeCommands(*view_, actions_, prompt_, nullptr);  // a child of the view
    commands_ =
        std::make_unique<pw::PageCommands>(document_, *view_, actions_, prompt_, shell_, nullptr);
    view_->resize(800, 600);
    view_->show();
    view_->SortByColumn(pw::PageListModel::kStatusColumn);
    QApplication::processEvents();
    const pw::PageListModel& model = view_->model();
    QItemSelectionModel* selection = view_->details_view()->selectionModel();
    selection->select(
        QItemSelection(model.index(0, 0),
                       model.index(model.rowCount() - 1, pw::PageListModel::kColumnCount - 1)),
        QItemSelectionModel::ClearAndSelect);
    selection->setCurrentIndex(model.index(0, 0), QItemSelectionModel::NoUpdate);
  }
  ~SelectedList() {
    commands_.reset();
    view_.reset();
    document_.SetObserver(nullptr);
    queue_.StopAllScans();
  }

  pw::PageList& document() { return document_; }
  pw::PageListView& view() { return *view_; }
  pw::PageCommands& commands() { return *commands_; }
  pw::ScanQueue& scan_queue() { return queue_; }

 private:
  pw::platform::QtUiThread ui_;
  pw::ScanQueue queue_{&ui_};
  pw::platform::MemorySettings settings_;
  pw::test::ScriptedPrompt prompt_;
  NoShell shell_;
  pw::PageList document_{settings_, prompt_, queue_};
  pw::ActionCollection actions_;
  std::unique_ptr<pw::PageListView> view_;
  std::unique_ptr<pw::PageCommands> commands_;
};

void Count(benchmark::State& state, int pages) {
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Times `command` over a list whose every row is selected (under Only Updated Pages with
// `only_updated`); `done` tells whether the command reached every page.
// The view is Details when the second argument is 1, Large Icons when it is 0.
template <typename Command, typename Done>
void TimeOverSelection(benchmark::State& state, bool only_updated, const Command& command,
                       const Done& done, const char* error) {
  const int pages = static_cast<int>(state.range(0));
  const bool details = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<SelectedList>(pages, only_updated, details);
    state.ResumeTiming();
    command(*list);
    QApplication::processEvents();
    state.PauseTiming();
    if (!done(*list)) state.SkipWithError(error);
    list.reset();
    state.ResumeTiming();
  }
  Count(state, pages);
}

// 1,000 to 65,534 pages, in Details and in Large Icons.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"pages", "details"})->Unit(benchmark::kMillisecond)->Iterations(1);
  for (int details : {1, 0}) {
    for (int pages : {1000, 4000, 16000, 65534}) benchmark->Args({pages, details});
  }
}

void BM_DeleteSelectedPages(benchmark::State& state) {
  TimeOverSelection(
      state, false, [](SelectedList& list) { list.commands().DeleteCommand(); },
      [](SelectedList& list) { return list.document().pages().empty(); },
      "pages left after Delete");
}
BENCHMARK(BM_DeleteSelectedPages)->Apply(Sizes);

void BM_MarkSelectedSeenOnlyUpdated(benchmark::State& state) {
  TimeOverSelection(
      state, true, [](SelectedList& list) { list.commands().MarkSelectedSeen(); },
      [](SelectedList& list) { return list.view().model().rowCount() == 0; },
      "rows left after Mark as Seen");
}
BENCHMARK(BM_MarkSelectedSeenOnlyUpdated)->Apply(Sizes);

void BM_MarkSelectedSeenAllPages(benchmark::State& state) {
  TimeOverSelection(
      state, false, [](SelectedList& list) { list.commands().MarkSelectedSeen(); },
      [](SelectedList& list) { return list.view().ChangedCount() == 0; },
      "pages still changed after Mark as Seen");
}
BENCHMARK(BM_MarkSelectedSeenAllPages)->Apply(Sizes);

void BM_ScanSelectedPages(benchmark::State& state) {
  TimeOverSelection(
      state, false, [](SelectedList& list) { list.commands().ScanSelected(); },
      [](SelectedList& list) {
        return list.scan_queue().WaitingCount() == static_cast<int>(list.document().pages().size());
      },
      "pages not queued after Scan Now");
}
BENCHMARK(BM_ScanSelectedPages)->Apply(Sizes);

}  // namespace
