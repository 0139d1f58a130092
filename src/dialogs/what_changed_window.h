#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QFutureWatcher>
#include <QString>

#include "compare/difference.h"
#include "dialogs/context_help.h"

class QTextCharFormat;
class QTextCursor;

namespace pw {

namespace Ui {
class WhatChangedWindow;
}
namespace history {
class VersionStore;
}
namespace platform {
class Prompt;
class Shell;
}  // namespace platform

// What the window shows for one version, worked out off the UI thread: the difference of
// its readable text to the version before it, or why there is none to show.
struct VersionDifference {
  compare::Difference difference;
  QString note;           // said above the difference: what is compared, or why nothing is
  bool has_text = false;  // false: only the note (binary content, a version no longer kept)
};

// The What Changed window of one page: the versions the history keeps of it, newest first,
// with the words each added and removed, and for the selected one its difference to the
// version before: added words underlined on a green ground, removed words struck through on
// a red one (the grounds follow the style's light or dark base), long unchanged stretches
// folded to one line. F7 and Shift+F7 (and the buttons) go to the next and previous change;
// Open This Version hands the stored bytes to the desktop's opener as a local copy is.
// Everything of a stored page is shown as text: the view is built from plain runs, so
// nothing of a page is ever parsed as markup, run or loaded. Not modal; deletes itself
// when closed. The comparison runs on a thread of the pool, so a long page never holds the
// window; the destructor waits for one that is running. The difference is a plain text view,
// which lays out only the lines on the screen: a long page's text is never laid out whole,
// neither while it is built nor when the window is resized, and a very long line (a
// minified page, a JSON text) is shown in pieces of a bounded length, broken after a blank
// where it can be, which copy joins again. UI thread; the store, the shell and the prompt
// must outlive the window. Made without a store while the program is still opening the
// history, it says so and shows the versions once the history is open.
class WhatChangedWindow : public HelpDialog {
  Q_OBJECT

 public:
  WhatChangedWindow(history::VersionStore* store, const std::string& url, const QString& label,
                    platform::Shell& shell, platform::Prompt& prompt, QWidget* owner);
  ~WhatChangedWindow() override;
  QString HelpTopic() const override;

  const std::string& url() const { return url_; }
  // Reads the list of versions again, as when the history kept a new one: the selected
  // version stays selected, and its difference stays as shown, scrolled where it was; when
  // the newest was selected the new newest is, and is shown. Without any version left the
  // window says so.
  void ReloadVersions();
  // The page's URL was edited and its history went along: the window follows it.
  void FollowUrl(const std::string& url);
  // Selects the version in this row of the list (0: the newest).
  void SelectVersion(int row);
  // Moves to the next or previous change after or before the cursor's line; false when
  // there is none.
  bool NextChange();
  bool PreviousChange();
  void OpenSelectedVersion();

  // The blocks of the shown difference where a run of changes begins, top down: a run of
  // changed lines, or of the pieces of a long line that hold added or removed words.
  const std::vector<int>& change_blocks() const { return change_blocks_; }

  // The difference text for one version, as the window's worker prepares it (public for
  // the benchmark and tests that time or check it without a window).
  static VersionDifference Prepare(history::VersionStore& store, std::int64_t id,
                                   std::int64_t previous_id);

 signals:
  // The difference of the selected version is shown whole.
  void differenceShown();

 protected:
  // A change of the style's colours (a switch to a dark style) redraws the difference in
  // grounds that suit them.
  void changeEvent(QEvent* event) override;

 private:
  void OnSelectionChanged();
  void ShowNoVersions();
  void SetNote();
  void StartComparing(std::int64_t id);
  // Shows the difference: built a slice at a time, then the cursor on `block` (-1: the
  // first change) and differenceShown.
  void Show(VersionDifference prepared, int block = -1);
  void BuildSome();
  // Inserts what fits of span_text_ from span_offset_ into the line's current piece, and
  // starts the next piece when it is full; the offset after what was inserted. `marked`:
  // the span's words are added or removed ones.
  qsizetype InsertPiece(QTextCursor& cursor, const QTextCharFormat& format, bool marked);
  void NewPiece(QTextCursor& cursor);
  // Ends the block being built and starts the next, of that user state.
  void StartBlock(QTextCursor& cursor, int state);
  // The block being built holds added or removed words: a change begins there unless one
  // went on in the block before.
  void MarkBlock();
  void UpdateButtons();
  void MoveToBlock(int number);
  std::int64_t SelectedId() const;
  std::int64_t PreviousId(std::int64_t id) const;
  void SetLegend();

  history::VersionStore* store_;  // null until the history is open
  std::string url_;
  const QString label_;
  platform::Shell& shell_;
  platform::Prompt& prompt_;
  const std::unique_ptr<Ui::WhatChangedWindow> ui_;
  QFutureWatcher<VersionDifference> worker_;
  std::int64_t pending_id_ = 0;  // the version whose difference is wanted once the worker ends
  std::int64_t shown_id_ = 0;
  std::vector<std::int64_t> ids_;  // the list's versions, oldest first
  bool followed_newest_ = false;   // the shown version came in while the window was open
  std::vector<int> change_blocks_;
  VersionDifference shown_;    // as last shown, for a redraw in other colours
  std::size_t next_line_ = 0;  // of shown_, the first not yet in the document
  // Of next_line_ while it is built: whether its block is there, its next span, that span's
  // text and how much of it is in the document, and the length of the line's last piece.
  bool line_started_ = false;
  std::size_t next_span_ = 0;
  bool span_loaded_ = false;
  QString span_text_;
  qsizetype span_offset_ = 0;
  int in_block_ = 0;
  int blocks_ = 0;  // blocks in the document, less one: the number of the one being built
  bool block_marked_ = false;     // it holds added or removed words
  bool previous_marked_ = false;  // the block before it did
  int build_generation_ = 0;      // a slice of an older difference does nothing
  int block_after_build_ = -1;
  struct Formats;
  std::unique_ptr<Formats> formats_;
  struct ReplyTarget;
  std::shared_ptr<ReplyTarget> reply_target_;
};

}  // namespace pw
