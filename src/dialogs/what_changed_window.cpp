/*
 * Lists the kept versions of one page and shows how the chosen one differs from the version before
 * it. A selection starts a comparison on a worker thread, one at a time; its result comes back to
 * the UI thread, where Show resets the build state and BuildSome fills the text view in slices.
 * The ids in ids_ run oldest first, while the list runs newest first. While building, the first
 * block of each run of changes is noted in change_blocks_, which the change buttons search. A
 * generation number stops slices left over from an earlier build.
 */
#include "dialogs/what_changed_window.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeySequence>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

#include "compare/readable_text.h"
#include "dialogs/dialog_units.h"
#include "dialogs/difference_view.h"
#include "dialogs/history_access.h"
#include "dialogs/text_bytes.h"
#include "exchange/open_page.h"
#include "history/version_store.h"
#include "platform/prompt.h"
#include "platform/shell.h"
#include "ui_what_changed_window.h"

namespace pw {
namespace {

// Keeps the version's id in column 0 of its row, where SelectedId reads it back.
constexpr int kIdRole = Qt::UserRole + 1;
// The lines of context shown above and below each change.
constexpr int kContextLines = 3;
// How long one slice of building the shown difference may take.
constexpr qint64 kBuildSliceMs = 8;

// The C locale gives the day and month names in English whatever the user's settings; the time is
// local.
QString TimeText(std::int64_t seconds) {
  return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds),
                               QStringLiteral("ddd d MMM yyyy hh:mm"));
}

QString Counts(const history::Summary& summary) {
  // U+2212, the minus sign, as wide as the plus sign.
  return QStringLiteral("+%1 \u2212%2").arg(summary.words_added).arg(summary.words_removed);
}

QString BinaryText(const history::Version& version) {
  const QString type = version.content_type.empty()
                           ? QStringLiteral("no type")
                           : QString::fromUtf8(version.content_type.c_str());
  return QStringLiteral("binary content (%1, %2 bytes)")
      .arg(type, QLocale::c().toString(static_cast<qlonglong>(version.body.size())));
}

// The light and dark grounds of added and removed words: readable with the style's text
// colour on either kind of base.
struct Grounds {
  QColor added;
  QColor removed;
};
// Where a piece of at most `room` characters of `text` may end: after the last blank in
// its second half, else after the last punctuation there (a minified text has no blanks);
// 0 when there is neither.
qsizetype PieceBreak(QStringView text, qsizetype room) {
  // With room for 100 of 250 characters, positions 99 down to 50 are searched; a blank at 80 gives
  // 81, so the blank stays with the piece before the cut. Stopping halfway avoids very short
  // pieces.
  const qsizetype last = std::min(room, text.size());
  for (qsizetype i = last - 1; i >= last / 2; --i) {
    if (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')) return i + 1;
  }
  static const QString kPunctuation = QStringLiteral(",;:>}])");
  for (qsizetype i = last - 1; i >= last / 2; --i) {
    if (kPunctuation.contains(text[i])) return i + 1;
  }
  return 0;
}

// Lightness runs from 0 to 255; a base below the middle counts as dark and gets dark grounds, so
// that the palette's light text stays readable.
Grounds GroundsFor(const QPalette& palette) {
  if (palette.color(QPalette::Base).lightness() < 128) {
    return {QColor(0x1f, 0x4d, 0x2b), QColor(0x5c, 0x22, 0x26)};
  }
  return {QColor(0xcc, 0xf2, 0xd2), QColor(0xfa, 0xd4, 0xd4)};
}

}  // namespace

struct WhatChangedWindow::Formats {
  QTextCharFormat same;
  QTextCharFormat added;
  QTextCharFormat removed;
  QTextCharFormat folded;
};

// The window while it exists, for the opener's reply from another thread.
struct WhatChangedWindow::ReplyTarget {
  // Held while the destructor clears the pointer and while a reply uses it, so the window cannot
  // go in the middle of a reply. The opener's callback shares ownership of this struct, which
  // therefore outlives the window if need be.
  std::mutex mutex;
  WhatChangedWindow* window = nullptr;  // guarded by mutex; null once it is gone
};

WhatChangedWindow::WhatChangedWindow(history::VersionStore* store, const std::string& url,
                                     const QString& label, platform::Shell& shell,
                                     platform::Prompt& prompt, QWidget* owner)
    : HelpDialog(owner),
      store_(store),
      url_(url),
      label_(label),
      shell_(shell),
      prompt_(prompt),
      ui_(std::make_unique<Ui::WhatChangedWindow>()),
      formats_(std::make_unique<Formats>()),
      reply_target_(std::make_shared<ReplyTarget>()) {
  ui_->setupUi(this);
  reply_target_->window = this;
  // A window of its own beside the list, with the frame of one.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                 Qt::WindowContextHelpButtonHint);
  setWindowModality(Qt::NonModal);
  // Closing destroys the window, possibly with a comparison or an opener's reply still to come;
  // the destructor deals with both.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("What Changed - %1").arg(label));
  SetHelpTopics({
      {ui_->versions, "context.what-changed.versions"},
      {ui_->versionsLabel, "context.what-changed.versions"},
      {ui_->difference, "context.what-changed.difference"},
      {ui_->legend, "context.what-changed.difference"},
      {ui_->previousChange, "context.what-changed.previous-change"},
      {ui_->nextChange, "context.what-changed.next-change"},
      {ui_->openVersion, "context.what-changed.open-version"},
      {ui_->page, kNoHelpTopic},
      {ui_->note, kNoHelpTopic},
      {ui_->close, kNoHelpTopic},
      {ui_->help, kNoHelpTopic},
  });
  ConnectHelpButton();
  SetButtonBoxIcon(ui_->close, QDialogButtonBox::Close);
  SetButtonBoxIcon(ui_->help, QDialogButtonBox::Help);
  ui_->page->setText(label + QStringLiteral("\n") + TextFromBytes(url));
  ui_->versions->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  ui_->versions->header()->setStretchLastSection(false);
  SetMinimumDialogUnits(ui_->versions, 150, 120);
  SetMinimumDialogUnits(ui_->difference, 240, 120);
  ui_->splitter->setStretchFactor(1, 1);
  resize(DialogUnitsToPixels(font(), 480, 260));
  SetLegend();

  auto* next = new QShortcut(QKeySequence(Qt::Key_F7), this);
  auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F7), this);
  connect(next, &QShortcut::activated, this, &WhatChangedWindow::NextChange);
  connect(previous, &QShortcut::activated, this, &WhatChangedWindow::PreviousChange);
  connect(ui_->nextChange, &QPushButton::clicked, this, &WhatChangedWindow::NextChange);
  connect(ui_->previousChange, &QPushButton::clicked, this, &WhatChangedWindow::PreviousChange);
  connect(ui_->openVersion, &QPushButton::clicked, this, &WhatChangedWindow::OpenSelectedVersion);
  connect(ui_->close, &QPushButton::clicked, this, &QWidget::close);
  connect(ui_->difference, &QPlainTextEdit::cursorPositionChanged, this,
          &WhatChangedWindow::UpdateButtons);
  connect(ui_->versions, &QTreeWidget::itemSelectionChanged, this,
          &WhatChangedWindow::OnSelectionChanged);
  connect(&worker_, &QFutureWatcher<VersionDifference>::finished, this, [this] {
    // Taken and cleared in one step, so that a request is served once. If the selection has come
    // back to the version just compared, its result is shown.
    const std::int64_t wanted = std::exchange(pending_id_, 0);
    if (wanted != 0 && wanted != shown_id_) {
      StartComparing(wanted);  // the selection moved on while this one was compared
      return;
    }
    if (shown_id_ == 0) return;  // the history lost every version meanwhile
    Show(worker_.result());
  });
  if (store_ == nullptr) {
    UpdateButtons();  // nothing to open or go to yet
    ui_->note->setText(HistoryAccess::StillOpening(store_)
                           ? tr("The page history is being opened; its versions of this page "
                                "show as soon as it is open.")
                           : tr("The page history could not be opened: no versions to show."));
    if (HistoryAccess::StillOpening(store_)) {
      connect(HistoryAccess::Current(), &HistoryAccess::opened, this, [this] {
        store_ = HistoryAccess::Current()->store();
        if (store_ == nullptr) {
          ui_->note->setText(tr("The page history could not be opened: no versions to show."));
          return;
        }
        ReloadVersions();
      });
    }
  }
  // Returns at once while there is no store, which leaves the note set above in place.
  ReloadVersions();
  ui_->versions->setFocus();
}

WhatChangedWindow::~WhatChangedWindow() {
  {
    // From here on a late reply finds no window and does nothing. One that was already queued goes
    // with the window, its receiver.
    std::lock_guard lock(reply_target_->mutex);
    reply_target_->window = nullptr;
  }
  // The worker reads the store through this window's reference.
  worker_.waitForFinished();
}

QString WhatChangedWindow::HelpTopic() const { return QStringLiteral("dialog.what-changed"); }

// Runs at construction and again on a palette change. The text formats and the legend take their
// colours from the same grounds, so the legend matches what the view shows.
void WhatChangedWindow::SetLegend() {
  const Grounds grounds = GroundsFor(palette());
  const QColor text = palette().color(QPalette::Text);
  formats_->same = QTextCharFormat();
  formats_->added.setBackground(grounds.added);
  formats_->added.setForeground(text);
  formats_->added.setFontUnderline(true);
  formats_->removed.setBackground(grounds.removed);
  formats_->removed.setForeground(text);
  formats_->removed.setFontStrikeOut(true);
  formats_->folded.setFontItalic(true);
  formats_->folded.setForeground(palette().color(QPalette::PlaceholderText));
  // Our own words only: nothing of a page goes into rich text.
  ui_->legend->setText(
      tr("<span style=\"background-color:%1; text-decoration:underline\">Added words</span> are "
         "underlined, <span style=\"background-color:%2; text-decoration:line-through\">removed "
         "words</span> struck through; F7 goes to the next change, Shift+F7 to the previous.")
          .arg(grounds.added.name(), grounds.removed.name()));
}

// Brings the list in line with the store while keeping the user's place. An older version that was
// selected stays selected; the newest gives way to a newer one; a selected version that is gone is
// replaced by the newest. The difference is made again only if the version shown or its
// predecessor changed.
void WhatChangedWindow::ReloadVersions() {
  if (store_ == nullptr) return;  // still being opened, or none: the note says which
  // The selection, the newest id and the predecessor are read before ids_ and the list are
  // replaced; afterwards the old state is gone.
  const std::int64_t selected = SelectedId();
  const std::int64_t newest = ids_.empty() ? 0 : ids_.back();
  const bool on_newest = selected == newest;
  const std::int64_t selected_previous = PreviousId(selected);
  const std::vector<history::VersionInfo> versions = store_->Versions(url_);  // oldest first
  std::vector<std::int64_t> ids;
  ids.reserve(versions.size());
  for (const history::VersionInfo& info : versions) ids.push_back(info.id);
  // An empty result does not return here even if the list was empty before, so that ShowNoVersions
  // gets to set the note.
  if (!ids.empty() && ids == ids_) return;  // kept versions never change
  QScrollBar* list_bar = ui_->versions->verticalScrollBar();
  const int list_at = list_bar->value();
  ids_ = std::move(ids);
  // Clearing and refilling would otherwise report each change of selection and start comparisons
  // for passing states.
  const QSignalBlocker block(ui_->versions);
  ui_->versions->clear();
  QTreeWidgetItem* select = nullptr;
  // Backwards, so the newest version becomes the top row.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    auto* item = new QTreeWidgetItem(ui_->versions);
    item->setText(0, TimeText(it->fetched_at));
    // The first version of a page counts no words: nothing came before it.
    const bool first =
        it + 1 == versions.rend() && it->summary.words_added == 0 && it->summary.words_removed == 0;
    item->setText(1, first ? tr("first version") : Counts(it->summary));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(0, kIdRole, QVariant::fromValue<qlonglong>(it->id));
    if (it->id == selected && !on_newest) select = item;
  }
  if (versions.empty()) {
    ShowNoVersions();
    return;
  }
  // The user was on the newest, and a newer one came in.
  const bool followed = on_newest && selected != 0 && ids_.back() != newest;
  // Nothing to restore, so the newest, at the top, is chosen.
  if (select == nullptr) select = ui_->versions->topLevelItem(0);
  ui_->versions->setCurrentItem(select);
  list_bar->setValue(list_at);
  ui_->versions->scrollToItem(select);
  // The predecessor counts too. With 5 and 7 kept and 7 shown, losing 5 leaves 7 selected but
  // without a version to compare with, so it has to be compared again.
  if (SelectedId() == shown_id_ && PreviousId(shown_id_) == selected_previous) {
    // The same difference: it stays as it is, scrolled where the user left it.
    SetNote();
    UpdateButtons();
    return;
  }
  followed_newest_ = followed;
  // Called directly, since the list's signals are still blocked.
  OnSelectionChanged();
}

// The label stays; the versions are those stored under the new URL, and the difference stays if
// they are the same ones.
void WhatChangedWindow::FollowUrl(const std::string& url) {
  url_ = url;
  ui_->page->setText(label_ + QStringLiteral("\n") + TextFromBytes(url));
  ReloadVersions();
}

void WhatChangedWindow::ShowNoVersions() {
  ++build_generation_;  // a slice still to come builds nothing
  // With both ids at 0, a comparison still running has its result dropped when it finishes.
  pending_id_ = 0;
  shown_id_ = 0;
  shown_ = VersionDifference();
  followed_newest_ = false;
  change_blocks_.clear();
  ui_->difference->clear();
  ui_->note->setText(tr("The history keeps no version of this page."));
  UpdateButtons();
}

void WhatChangedWindow::SetNote() {
  QString note = shown_.note;
  // Following wins over the second hint, which is for a shown version that is not the last of
  // ids_.
  if (followed_newest_) {
    note = tr("A new version came in and is shown. %1").arg(note);
  } else if (!ids_.empty() && shown_id_ != 0 && shown_id_ != ids_.back()) {
    note = tr("%1 A newer version is at the top of the list.").arg(note);
  }
  ui_->note->setText(note);
}

void WhatChangedWindow::SelectVersion(int row) {
  if (QTreeWidgetItem* item = ui_->versions->topLevelItem(row)) {
    ui_->versions->setCurrentItem(item);
  }
}

// The id 0 stands for no version here and in the other id fields, so callers test for it rather
// than for a row.
std::int64_t WhatChangedWindow::SelectedId() const {
  const QList<QTreeWidgetItem*> items = ui_->versions->selectedItems();
  return items.isEmpty() ? 0 : items.first()->data(0, kIdRole).toLongLong();
}

// The id before `id` in age: for 3, 5, 7 the predecessor of 7 is 5. The oldest version and an
// unknown id both give 0.
std::int64_t WhatChangedWindow::PreviousId(std::int64_t id) const {
  const auto it = std::find(ids_.begin(), ids_.end(), id);
  return it == ids_.end() || it == ids_.begin() ? 0 : *(it - 1);
}

void WhatChangedWindow::OnSelectionChanged() {
  const std::int64_t id = SelectedId();
  // Choosing an older version ends the following, so the note stops announcing the new arrival.
  if (!ids_.empty() && id != ids_.back()) followed_newest_ = false;
  UpdateButtons();
  if (id == 0) return;
  // A later selection overwrites an earlier one that is still waiting, so stepping quickly through
  // the list compares only the last.
  if (worker_.isRunning()) {
    pending_id_ = id;  // compared once the running one is over
    return;
  }
  StartComparing(id);
}

// Sets shown_id_ before the result exists; the finished handler and ReloadVersions rely on it to
// tell which version is being compared.
void WhatChangedWindow::StartComparing(std::int64_t id) {
  shown_id_ = id;
  ui_->note->setText(tr("Comparing..."));
  // The job gets the store pointer and the ids by value and touches no member of the window, which
  // the UI thread goes on using.
  worker_.setFuture(QtConcurrent::run(
      [store = store_, id, previous = PreviousId(id)] { return Prepare(*store, id, previous); }));
}

// Runs on the worker thread and returns everything as data, leaving the widgets to the UI thread.
// Without text to show, has_text stays false and the note says why. A missing or binary
// predecessor counts as empty text, so the whole version comes out as added.
VersionDifference WhatChangedWindow::Prepare(history::VersionStore& store, std::int64_t id,
                                             std::int64_t previous_id) {
  VersionDifference prepared;
  const std::optional<history::Version> version = store.Load(id);
  if (!version) {
    prepared.note = tr("This version is no longer kept.");
    return prepared;
  }
  const compare::PageText text = compare::ReadableText(version->body, version->content_type);
  if (text.binary) {
    prepared.note = tr("This version is %1, which has no text to show.").arg(BinaryText(*version));
    return prepared;
  }
  std::optional<history::Version> before;
  if (previous_id != 0) before = store.Load(previous_id);
  compare::PageText old_text;
  // Tells a first version, which never had a predecessor here, from one whose predecessor was
  // dropped after the ids were listed.
  if (!before) {
    prepared.note = previous_id == 0
                        ? tr("The first version kept: all of its text is shown as added.")
                        : tr("The version before is no longer kept: all of this "
                             "one's text is shown as added.");
  } else {
    old_text = compare::ReadableText(before->body, before->content_type);
    if (old_text.binary) {
      prepared.note = tr("The version before is %1: all of this one's text is shown as added.")
                          .arg(BinaryText(*before));
      old_text.text.clear();
    }
  }
  prepared.difference = compare::Compare(old_text.text, text.text, kContextLines);
  prepared.has_text = true;
  // An empty note means that `before` was loaded and has text, which makes it valid to read its
  // time below.
  if (prepared.note.isEmpty()) {
    prepared.note =
        prepared.difference.identical
            ? tr("The text is the same as in the version of %1.").arg(TimeText(before->fetched_at))
            : tr("Compared with the version of %1.").arg(TimeText(before->fetched_at));
  }
  return prepared;
}

void WhatChangedWindow::changeEvent(QEvent* event) {
  HelpDialog::changeEvent(event);
  if (event->type() != QEvent::PaletteChange || formats_ == nullptr) return;
  SetLegend();
  if (!shown_.note.isEmpty()) {
    // Built again in the same blocks: the cursor's stays the same place.
    const int block = ui_->difference->textCursor().blockNumber();
    // The formats are baked into the inserted text, so new colours need a new build; the
    // comparison itself is used again.
    Show(std::move(shown_), block);
  }
}

// Starts a build from nothing. A `block` of 0 or more is where the cursor goes at the end; a
// negative one sends it to the first change.
void WhatChangedWindow::Show(VersionDifference prepared, int block) {
  shown_ = std::move(prepared);
  SetNote();
  change_blocks_.clear();
  ui_->difference->document()->clear();
  // Turns away a slice the previous build still has queued, which would otherwise run against the
  // state reset below.
  ++build_generation_;
  next_line_ = 0;
  line_started_ = false;
  blocks_ = 0;
  block_marked_ = false;
  previous_marked_ = false;
  block_after_build_ = block;
  BuildSome();
}

// Continues the build from the position kept in members: next_line_, next_span_ within it and
// span_offset_ within that. Each pass of the loop does one small step and leaves these consistent,
// so a slice may end after any of them. The last slice places the cursor and reports that the
// difference is shown.
void WhatChangedWindow::BuildSome() {
  const std::vector<compare::DiffLine>& lines = shown_.difference.lines;
  QTextCursor cursor(ui_->difference->document());
  cursor.movePosition(QTextCursor::End);
  QElapsedTimer since;
  since.start();
  cursor.beginEditBlock();
  // A long difference is built a slice at a time, with the event loop in between, so the
  // window answers input while it fills; a step is a line's start, a span or a piece of a
  // long one, so a single long line is built over many slices too.
  for (int step = 1; shown_.has_text && next_line_ < lines.size(); ++step) {
    // The clock is read at every eighth step only. Counting from 1 lets seven steps run before the
    // first reading, so each slice makes progress.
    if (step % 8 == 0 && since.elapsed() >= kBuildSliceMs) break;
    const compare::DiffLine& diff_line = lines[next_line_];
    if (!line_started_) {
      // An emptied document already has block 0, which the first line uses; later lines add their
      // own.
      if (next_line_ > 0) StartBlock(cursor, -1);
      cursor.block().setUserState(-1);
      line_started_ = true;
      next_span_ = 0;
      span_loaded_ = false;
      in_block_ = 0;
      if (diff_line.kind == compare::DiffLine::Kind::kFolded) {
        cursor.insertText(diff_line.folded == 1
                              ? tr("\u2026 1 unchanged line \u2026")
                              : tr("\u2026 %1 unchanged lines \u2026").arg(diff_line.folded),
                          formats_->folded);
        // Marks the spans as done, so the next step moves on to the next line.
        next_span_ = diff_line.spans.size();
      } else if (diff_line.kind == compare::DiffLine::Kind::kAdded ||
                 diff_line.kind == compare::DiffLine::Kind::kRemoved) {
        MarkBlock();  // even when the line is empty
      }
      continue;
    }
    // Moving on is a step of its own, which also covers a line without spans.
    if (next_span_ >= diff_line.spans.size()) {
      ++next_line_;
      line_started_ = false;
      continue;
    }
    const compare::Span& span = diff_line.spans[next_span_];
    const QTextCharFormat& format = span.kind == compare::Span::Kind::kAdded     ? formats_->added
                                    : span.kind == compare::Span::Kind::kRemoved ? formats_->removed
                                                                                 : formats_->same;
    if (!span_loaded_) {
      // Removed words that the added ones replace carry no space of their own at the
      // end of a line: one keeps them from running into the new words.
      const compare::Span* previous = next_span_ > 0 ? &diff_line.spans[next_span_ - 1] : nullptr;
      if (previous != nullptr && previous->kind == compare::Span::Kind::kRemoved &&
          span.kind == compare::Span::Kind::kAdded && !previous->text.empty() &&
          previous->text.back() != ' ' && previous->text.back() != '\t') {
        cursor.insertText(QStringLiteral(" "), formats_->same);
        // The added space takes up room in the piece like any other character.
        ++in_block_;
      }
      // Plain runs: the page's text is never read as markup.
      span_text_ = QString::fromUtf8(span.text.data(), static_cast<qsizetype>(span.text.size()));
      span_offset_ = 0;
      span_loaded_ = true;
    }
    // The return value is the new offset in the span, and may equal the old one when only a new
    // block was started.
    span_offset_ = InsertPiece(cursor, format, span.kind != compare::Span::Kind::kSame);
    if (span_offset_ >= span_text_.size()) {
      ++next_span_;
      span_loaded_ = false;
      span_text_.clear();
    }
  }
  cursor.endEditBlock();
  if (shown_.has_text && next_line_ < lines.size()) {
    // A zero timer lets waiting events run first. The generation is compared by value: if Show or
    // ShowNoVersions ran in between, this slice does nothing.
    QTimer::singleShot(0, this, [this, generation = build_generation_] {
      if (generation == build_generation_) BuildSome();
    });
    return;
  }
  if (block_after_build_ >= 0) {
    MoveToBlock(block_after_build_);
  } else if (change_blocks_.empty()) {
    ui_->difference->moveCursor(QTextCursor::Start);
  } else {
    MoveToBlock(change_blocks_.front());
  }
  // Changes noted in later slices may have made a button usable without the cursor moving.
  UpdateButtons();
  emit differenceShown();
}

// Inserts as much of the current span as fits in the block, which holds about kPieceLength
// characters at most, and returns the offset to go on from.
qsizetype WhatChangedWindow::InsertPiece(QTextCursor& cursor, const QTextCharFormat& format,
                                         bool marked) {
  const qsizetype room = DifferenceView::kPieceLength - in_block_;
  const qsizetype left = span_text_.size() - span_offset_;
  if (left <= room) {
    cursor.insertText(span_text_.mid(span_offset_), format);
    in_block_ += static_cast<int>(left);
    // An empty span shows nothing, so it does not make the block a change.
    if (marked && left > 0) MarkBlock();
    return span_text_.size();
  }
  qsizetype cut = PieceBreak(QStringView(span_text_).mid(span_offset_), room);
  if (cut == 0) {
    // The block is at least half full, so the rest of the word moves to a new one whole. That
    // block starts empty, so the next call cannot end up here again.
    if (in_block_ >= DifferenceView::kPieceLength / 2) {
      NewPiece(cursor);  // the piece ends where this span begins
      return span_offset_;
    }
    cut = room;  // one long word: cut, though not within a character
    // Characters beyond U+FFFF take two units in a QString; the cut goes before the pair rather
    // than through it.
    if (span_text_[span_offset_ + cut - 1].isHighSurrogate()) --cut;
  }
  cursor.insertText(span_text_.mid(span_offset_, cut), format);
  if (marked) MarkBlock();
  // The cut is never the span's end here, since more was left than there was room for; the new
  // block does get text.
  NewPiece(cursor);
  return span_offset_ + cut;
}

void WhatChangedWindow::NewPiece(QTextCursor& cursor) {
  StartBlock(cursor, DifferenceView::kContinued);
}

// Every block after the first is made here, which keeps blocks_ equal to the current block's
// number. The mark of the block just ended moves to previous_marked_ for MarkBlock to look at.
void WhatChangedWindow::StartBlock(QTextCursor& cursor, int state) {
  cursor.insertBlock();
  cursor.block().setUserState(state);
  ++blocks_;
  in_block_ = 0;
  previous_marked_ = std::exchange(block_marked_, false);
}

// Notes only the first block of a run of marked ones, so F7 stops once per change: with blocks 3,
// 4, 5 and 7 marked, change_blocks_ holds 3 and 7. Numbers are added in rising order, which the
// binary searches need.
void WhatChangedWindow::MarkBlock() {
  if (block_marked_) return;
  block_marked_ = true;
  if (!previous_marked_) change_blocks_.push_back(blocks_);
}

void WhatChangedWindow::MoveToBlock(int number) {
  QPlainTextEdit* view = ui_->difference;
  const QTextBlock block = view->document()->findBlockByNumber(number);
  if (!block.isValid()) return;
  view->setTextCursor(QTextCursor(block));
  // The change a third of the way down, with its context above it (the bar counts lines).
  const int shown = view->viewport()->height() / std::max(1, view->fontMetrics().lineSpacing());
  QScrollBar* bar = view->verticalScrollBar();
  bar->setValue(std::clamp(block.firstLineNumber() - shown / 3, bar->minimum(), bar->maximum()));
}

bool WhatChangedWindow::NextChange() {
  const int at = ui_->difference->textCursor().blockNumber();
  // The first change strictly after the cursor's block: with changes at 3 and 7, a cursor at 3
  // goes to 7.
  const auto it = std::upper_bound(change_blocks_.begin(), change_blocks_.end(), at);
  if (it == change_blocks_.end()) return false;
  MoveToBlock(*it);
  return true;
}

bool WhatChangedWindow::PreviousChange() {
  const int at = ui_->difference->textCursor().blockNumber();
  // The first change at or after the cursor, so the one before it is strictly earlier: with
  // changes at 3 and 7, a cursor at 5 or at 7 goes to 3.
  const auto it = std::lower_bound(change_blocks_.begin(), change_blocks_.end(), at);
  if (it == change_blocks_.begin()) return false;
  MoveToBlock(*(it - 1));
  return true;
}

// Uses the same searches as NextChange and PreviousChange, so a button is enabled exactly when its
// move would succeed.
void WhatChangedWindow::UpdateButtons() {
  const int at = ui_->difference->textCursor().blockNumber();
  ui_->nextChange->setEnabled(std::upper_bound(change_blocks_.begin(), change_blocks_.end(), at) !=
                              change_blocks_.end());
  ui_->previousChange->setEnabled(
      std::lower_bound(change_blocks_.begin(), change_blocks_.end(), at) != change_blocks_.begin());
  ui_->openVersion->setEnabled(SelectedId() != 0);
}

void WhatChangedWindow::OpenSelectedVersion() {
  const std::int64_t id = SelectedId();
  if (id == 0 || store_ == nullptr) return;
  // Loaded afresh, since a version in the list may have been dropped from the store since it was
  // filled.
  const std::optional<history::Version> version = store_->Load(id);
  if (!version) {
    prompt_.Show("This version is no longer kept.", platform::Prompt::Icon::kError,
                 platform::Prompt::Buttons::kOk);
    return;
  }
  LaunchVersion(url_, id, version->content_type, version->body, shell_,
                [target = reply_target_](const std::string& failure) {
                  // An empty text reports success.
                  if (failure.empty()) return;
                  std::lock_guard lock(target->mutex);
                  if (WhatChangedWindow* window = target->window) {
                    // Queued, because the prompt belongs on the UI thread and must not run while
                    // the lock is held: the destructor needs that lock.
                    QMetaObject::invokeMethod(
                        window,
                        [window, failure] {
                          window->prompt_.Show(failure + ".", platform::Prompt::Icon::kError,
                                               platform::Prompt::Buttons::kOk);
                        },
                        Qt::QueuedConnection);
                  }
                });
}

}  // namespace pw
