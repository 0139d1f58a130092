/*
 * Builds a test document whose queued scans are held, and answers modal dialogs that would
 * otherwise block the test. WhenModal must be called before the dialog opens: its timer fires in
 * the dialog's own event loop, and Poll then looks again every 10 ms until a modal widget is
 * visible or ten seconds have passed.
 */
#include "dialogs/dialogs_fixture.h"

#include <chrono>

#include <QApplication>
#include <QTimer>

#include "scan/scan_queue.h"

namespace pw::test {

DocumentTest::DocumentTest() {
  queue.HoldScansForTesting(true);
  document.SetObserver(&recorder);
}

DocumentTest::~DocumentTest() {
  // Stopping comes first: lifting the hold with pages still queued could start their scans.
  queue.StopAllScans();
  queue.HoldScansForTesting(false);
  document.SetObserver(nullptr);
}

PageRecord& DocumentTest::AddLoadedPage(const std::string& url, const std::string& description) {
  auto page = std::make_unique<PageRecord>();
  page->url = url;
  page->description = description;
  // Bound before the move, which leaves `page` null.
  PageRecord& added = *page;
  document.AddPageRecord(std::move(page));
  document.SetModifiedFlag(false);
  recorder.hints.clear();
  return added;
}

namespace {

void Poll(std::function<void(QWidget*)> answer, std::chrono::steady_clock::time_point deadline) {
  if (QWidget* dialog = QApplication::activeModalWidget();
      dialog != nullptr && dialog->isVisible()) {
    answer(dialog);
    return;
  }
  if (std::chrono::steady_clock::now() > deadline) {
    ADD_FAILURE() << "no modal dialog showed";
    return;
  }
  QTimer::singleShot(
      10, [answer = std::move(answer), deadline]() mutable { Poll(std::move(answer), deadline); });
}

}  // namespace

void WhenModal(std::function<void(QWidget* dialog)> answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QTimer::singleShot(
      0, [answer = std::move(answer), deadline]() mutable { Poll(std::move(answer), deadline); });
}

}  // namespace pw::test
