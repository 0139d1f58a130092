#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "exchange/drop_target.h"

class QMimeData;
class QWidget;

namespace pw {

class CVigilonDoc;

// The formats of a Qt drag as the drop rules ask for them. "text/x-moz-url", which Qt's
// X11 support passes on only as "text/uri-list" without the link's title, is read from
// the drag's X selection when Qt does not have it. `data` must outlive this.
class MimeDragData final : public DragData {
 public:
  explicit MimeDragData(const QMimeData& data) : data_(data) {}
  bool Get(std::string_view format, std::vector<std::uint8_t>* bytes) override;
  // An X selection carries one block per target, so only the first item's contents
  // can be had.
  bool GetFileContents(std::size_t index, std::vector<std::uint8_t>* bytes) override;

 private:
  const QMimeData& data_;
};

// Makes `area` (the list window, the hint card over it included) a target for drops of
// links, URL text and shortcut files, never of pages themselves. Judges a drag when it
// enters, shows it as a copy or as refused whatever keys are held, and at the drop adds
// what the entry found: links with a title directly, the others through `prompt_new_page`
// (the Add New Page dialog), one after the other. The children of `area` must not take
// drops themselves. UI thread; the document and `area` must outlive it.
class PageDropTarget final : public QObject, private DropSink {
  Q_OBJECT

 public:
  using PromptNewPageFunction =
      std::function<void(const std::string& url, const std::string& description)>;

  PageDropTarget(CVigilonDoc& document, QWidget& area, PromptNewPageFunction prompt_new_page);

  const DragState& state() const { return state_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddPage(const std::string& description, const std::string& url) override;
  void PromptNewPage(const std::string& url, const std::string& description) override;

  CVigilonDoc& document_;
  QWidget& area_;
  PromptNewPageFunction prompt_new_page_;
  DragState state_;
};

}  // namespace pw
