#include "platform/qt/qt_ui_thread.h"

#include <QSocketNotifier>
#include <QTimer>

namespace pw::platform {

QtUiThread::QtUiThread() : calls_([this] { wake_.Signal(); }) {
  if (wake_.Create()) {
    notifier_ = std::make_unique<QSocketNotifier>(wake_.fd(), QSocketNotifier::Read);
    // Drained before the pump: a call queued meanwhile signals again and is not missed. A
    // pump that finds the queue already emptied by StopAllScans does nothing. Calls left by
    // the slice make the descriptor readable again, for the loop's next turn.
    gather_ = std::make_unique<QTimer>();
    gather_->setSingleShot(true);
    gather_->setInterval(kGather);
    QObject::connect(gather_.get(), &QTimer::timeout, notifier_.get(),
                     [this] { notifier_->setEnabled(true); });
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      wake_.Drain();
      if (calls_.PumpFor(kSlice)) {
        wake_.Signal();
        return;
      }
      notifier_->setEnabled(false);  // a call queued meanwhile signals; seen once it is on again
      gather_->start();
    });
  }
}

QtUiThread::~QtUiThread() = default;

}  // namespace pw::platform
