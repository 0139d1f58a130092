#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>

#include "document/page_list.h"
#include "platform/qt/qt_ui_thread.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "view/actions.h"
#include "view/await.h"
#include "view/page_list_view.h"
#include "view/scan_timers.h"

namespace pw::test {

// A document and its list view on real widgets, with the scan queue wired to the Qt event
// loop of this thread, the scan scheduler driven by its timers as in the window, and
// in-memory settings.
class ViewFixture : public ::testing::Test {
 protected:
  ViewFixture() : actions_(nullptr) {}
  ~ViewFixture() override {
    queue_.HoldScansForTesting(false);
    timers_.reset();
    view_.reset();
    document_.SetObserver(nullptr);
    queue_.StopAllScans();
  }

  PageListView& MakeView() {
    timers_.reset();
    view_ = std::make_unique<PageListView>(document_, settings_, actions_, &scheduler_);
    timers_ = std::make_unique<ScanTimers>(scheduler_, *view_);
    view_->resize(640, 400);
    view_->show();
    return *view_;
  }

  // A record appended as a paste does, with the state fields given. Manual, so that the
  // view's timer never scans it.
  PageRecord* AddRecord(const std::string& description, const std::string& url,
                        bool changed = false, bool reached = true) {
    auto page = std::make_unique<PageRecord>();
    page->frequency = kManual;
    page->description = description;
    page->url = url;
    page->changed = changed ? 1 : 0;
    page->header = reached ? "HTTP/1.0 200 OK\r\n" : "";
    PageRecord* raw = page.get();
    document_.AddPageRecord(std::move(page));
    return raw;
  }

  // The texts of a column, top to bottom.
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> texts;
    const PageListModel& model = view_->model();
    for (int row = 0; row < model.rowCount(); ++row) {
      texts.push_back(
          model.data(model.index(row, column), Qt::DisplayRole).toString().toStdString());
    }
    return texts;
  }

  std::string StatusOf(const PageRecord* page) const {
    const int row = view_->model().FindRow(page);
    if (row < 0) return "(no row)";
    return RowStateText(view_->model().RowAt(row).state);
  }

  bool ScansIdle() const {
    return queue_.WorkerCount() == 0 && queue_.RunningCount() == 0 && queue_.WaitingCount() == 0;
  }

  platform::MemorySettings settings_;
  ScriptedPrompt prompt_;
  platform::QtUiThread ui_;
  ScanQueue queue_{&ui_};
  PageList document_{settings_, prompt_, queue_};
  ScanScheduler scheduler_{document_, queue_};
  ActionCollection actions_;
  std::unique_ptr<PageListView> view_;
  std::unique_ptr<ScanTimers> timers_;
};

}  // namespace pw::test
