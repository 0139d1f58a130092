#pragma once

#include <string>

namespace pw {

class CUrl;
namespace platform {
class UiThread;
}

// What the queue needs of the document that queues a page: queueing is a change of the
// list, so the pages file is written at the next save point. UI thread.
class ScanDocument {
 public:
  virtual ~ScanDocument() = default;
  virtual void SetModifiedFlag(bool modified = true) = 0;
};

// The list view's side of the queue: a page's scan state changed (it was queued, it left
// the waiting list, or a check stored its results). Called on the UI thread.
class PageStateSink {
 public:
  virtual ~PageStateSink() = default;
  virtual void OnPageScanStateChanged(CUrl* page) = 0;
};

// The main window's side: the status-bar text "%d open connections.". UI thread.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void OnOpenConnections(const std::string& text) = 0;
};

// Wiring of the process-wide scan queue, set on the UI thread before the first scan and
// cleared before the receivers go. Without a UI thread nothing is sent.
void SetScanUiThread(platform::UiThread* ui);
void SetScanView(PageStateSink* view);
void SetScanMainWindow(StatusSink* frame);

// UI thread. Starts a worker with the page (at most 16 exist) or appends it to the
// waiting list; a page already waiting or running stays as it is. Marks the document
// modified, reports the count and tells the view, in every case.
void QueueScan(ScanDocument* document, CUrl* page);
// True while the page waits or runs.
bool IsQueued(const CUrl* page);
// UI thread. Drops the waiting pages (telling the view of each), cancels the running
// checks and returns when no worker exists, pumping the UI thread's calls meanwhile.
void StopAllScans();
// UI thread. Takes a page that is about to be destroyed off the waiting list, so it is
// never scanned afterwards. A running page is waited for by its destruction.
void ForgetWaitingPage(const CUrl* page);
// Sends "%d open connections." to the main window. Any thread.
void ReportOpenConnections();

// While held, QueueScan only appends to the waiting list and starts no worker, so code
// that queues pages can run where no check may touch the network (fuzzing). StopAllScans
// empties the list as usual.
void HoldScansForTesting(bool hold);

// Counts for tests and the status bar.
int WaitingCount();
int RunningCount();
int WorkerCount();

}  // namespace pw
