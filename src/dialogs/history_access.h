#pragma once

#include <QObject>

namespace pw {

namespace history {
class VersionStore;
}

// Whether the page history is there for the window's dialogs yet. The program opens it on a
// thread of its own once the window is up, which may take a while (a check of the whole
// file after an unclean end, another program holding it); meanwhile a dialog says that it
// is being opened, and takes the store up when `opened` tells that the opening is over. The
// program makes one before its window, and while it lives Current() gives it; without one
// (a dialog made on its own) the dialogs have only the store they are given. UI thread; the
// store given must outlive it.
class HistoryAccess final : public QObject {
  Q_OBJECT

 public:
  HistoryAccess();
  ~HistoryAccess() override;
  HistoryAccess(const HistoryAccess&) = delete;
  HistoryAccess& operator=(const HistoryAccess&) = delete;

  // The program's, or null.
  static HistoryAccess* Current();

  bool opening() const { return opening_; }
  // The history once it is open; null while it is being opened and when it could not be.
  history::VersionStore* store() const { return store_; }
  // The opening is over: `store` is the history, or null when there is none. Once.
  void SetOpened(history::VersionStore* store);

  // Whether the history may still come: true when there is no store yet and Current() is
  // still opening one.
  static bool StillOpening(const history::VersionStore* store);

 signals:
  void opened();

 private:
  bool opening_ = true;
  history::VersionStore* store_ = nullptr;
};

}  // namespace pw
