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

void ScanTimers::OnPagesTurnedChanged(const std::vector<std::string>& names,
                                      const std::vector<PageRecord*>& pages) {
  QStringList descriptions;
  descriptions.reserve(static_cast<qsizetype>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    QString name = TextFromBytes(names[i]);
    // The history is asked about the pages the notice names alone, however many turned.
    if (descriptions.size() < kNamedInNotice && i < pages.size()) {
      const std::string& words =
          view_.change_summaries().Of(pages[i]).newest.summary.first_added_words;
      if (!words.empty()) name += QStringLiteral(": \u201c%1\u201d").arg(TextFromBytes(words));
    }
    descriptions.push_back(name);
  }
  emit pagesTurnedChanged(descriptions);
}

}  // namespace pw
