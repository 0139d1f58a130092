#pragma once

#include <chrono>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>

namespace pw::test {

// Runs the event loop until `done` holds or `deadline` has passed; whether it held.
inline bool Await(const std::function<bool()>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadline.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace pw::test
