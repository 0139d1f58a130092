#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QStringList>
#include <QTimer>

#include "document/scan_scheduler.h"

namespace pw {

class PageListView;

// The timers that drive a scan scheduler from the event loop: Tick every
// ScanScheduler::kScanPeriod and once as soon as the loop runs, and, while a notice is
// pending, CheckPassOver every ScanScheduler::kNoticeCheck with the view's reports that
// still wait for a pass. The notice comes as pagesTurnedChanged. Attaches itself to the
// scheduler and detaches when it goes. UI thread; the scheduler and the view must outlive
// it.
class ScanTimers final : public QObject, public ChangedPagesSink {
  Q_OBJECT

 public:
  ScanTimers(ScanScheduler& scheduler, const PageListView& view, QObject* parent = nullptr);
  ~ScanTimers() override;
  ScanTimers(const ScanTimers&) = delete;
  ScanTimers& operator=(const ScanTimers&) = delete;

  void OnNoticePending() override;
  void OnPagesTurnedChanged(const std::vector<std::string>& names,
                            const std::vector<PageRecord*>& pages) override;

  // How many pages the notice names.
  static constexpr qsizetype kNamedInNotice = 2;

 signals:
  // Once the scans that ran are all over: the names of the pages that they turned
  // "Changed!" and that are still unseen; the first kNamedInNotice of them followed by the
  // first words their change added, where the history knows them
  // (News: “The council met on Tuesday”).
  void pagesTurnedChanged(const QStringList& descriptions);

 private:
  ScanScheduler& scheduler_;
  const PageListView& view_;
  QTimer scan_timer_;
  QTimer notice_timer_;
};

}  // namespace pw
