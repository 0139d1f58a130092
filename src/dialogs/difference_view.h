#pragma once

#include <QPlainTextEdit>

class QMimeData;

namespace pw {

// The What Changed window's difference: a read-only plain text view, which lays out only
// the blocks on the screen. A line of the text longer than kPieceLength is shown as several
// blocks (each after the first marked kContinued in its user state), since a block is laid
// out whole; a copy of the selection joins those pieces again, so that it gives the text as
// it was. UI thread.
class DifferenceView : public QPlainTextEdit {
  Q_OBJECT

 public:
  // The longest piece of a line in one block: a few screens' worth, which lays out in a
  // few milliseconds.
  static constexpr int kPieceLength = 2048;
  // The user state of a block that goes on with the line of the block before it.
  static constexpr int kContinued = 1;

  explicit DifferenceView(QWidget* parent = nullptr);

  // The selected text as it was: pieces of one line joined without a break, lines by '\n'.
  QString SelectedText() const;

 protected:
  QMimeData* createMimeDataFromSelection() const override;
};

}  // namespace pw
