/*
 * Turns a selection back into the text it was made from, undoing the split of long lines into
 * blocks, for the clipboard and other callers alike.
 */
#include "dialogs/difference_view.h"

#include <algorithm>

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace pw {

DifferenceView::DifferenceView(QWidget* parent) : QPlainTextEdit(parent) {}

QString DifferenceView::SelectedText() const {
  const QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) return {};
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  QString text;
  for (QTextBlock block = document()->findBlock(start); block.isValid(); block = block.next()) {
    const int from = std::max(start, block.position());
    if (from >= end && block.position() > start) break;
    if (block.position() > start && block.userState() != kContinued) text += QLatin1Char('\n');
    // A block's length() counts its separator, so 1 comes off: a full piece of 2048 characters has
    // length 2049, and only its characters are taken.
    const int to = std::min(end, block.position() + block.length() - 1);
    if (to > from) text += block.text().mid(from - block.position(), to - from);
    if (block.position() + block.length() > end) break;
  }
  return text;
}

QMimeData* DifferenceView::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(SelectedText());
  return data;
}

}  // namespace pw
