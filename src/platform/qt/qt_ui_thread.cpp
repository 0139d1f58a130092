#include "platform/qt/qt_ui_thread.h"

#include <QSocketNotifier>

namespace pw::platform {

QtUiThread::QtUiThread() : calls_([this] { wake_.Signal(); }) {
  if (wake_.Create()) {
    notifier_ = std::make_unique<QSocketNotifier>(wake_.fd(), QSocketNotifier::Read);
    // Drained before the pump: a call queued meanwhile signals again and is not missed. A
    // pump that finds the queue already emptied by StopAllScans does nothing.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      wake_.Drain();
      calls_.PumpPending();
    });
  }
}

QtUiThread::~QtUiThread() = default;

}  // namespace pw::platform
