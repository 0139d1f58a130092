#include "view/scan_timers.h"

#include "dialogs/text_bytes.h"
#include "view/page_list_view.h"

namespace pw {

ScanTimers::ScanTimers(ScanScheduler& scheduler, const PageListView& view, QObject* parent)
    : QObject(parent), scheduler_(scheduler), view_(view) {
  scheduler_.AttachSink(this);
  notice_timer_.setInterval(ScanScheduler::kNoticeCheck);
  connect(&notice_timer_, &QTimer::timeout, this, [this] {
    scheduler_.CheckPassOver(view_.ScanStatesWaiting());
    if (!scheduler_.NoticePending()) notice_timer_.stop();
  });
  scan_timer_.setInterval(ScanScheduler::kScanPeriod);
  connect(&scan_timer_, &QTimer::timeout, this, [this] { scheduler_.Tick(); });
  scan_timer_.start();
  // The first pass once the event loop runs, on the list that the start has opened by then.
  QTimer::singleShot(0, this, [this] { scheduler_.Tick(); });
}

ScanTimers::~ScanTimers() { scheduler_.DetachSink(this); }

void ScanTimers::OnNoticePending() {
  if (!notice_timer_.isActive()) notice_timer_.start();
}

void ScanTimers::OnPagesTurnedChanged(const std::vector<std::string>& names) {
  QStringList descriptions;
  descriptions.reserve(static_cast<qsizetype>(names.size()));
  for (const std::string& name : names) descriptions.push_back(TextFromBytes(name));
  emit pagesTurnedChanged(descriptions);
}

}  // namespace pw
