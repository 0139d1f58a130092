#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "exchange/drop_target.h"
#include "platform/prompt.h"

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
// what the entry found together, in one batch without the URLs that the list holds; the
// one URL of a drop that came without a title goes to `prompt_new_page` (the Add New Page
// dialog) instead. Why a drop added nothing (a shortcut file that gives no page, or only
// pages that the list holds) is told through `prompt` once the drop has ended. The children of
// `area` must not take drops themselves. UI thread; the document, `area` and `prompt` must outlive
// it.
class PageDropTarget final : public QObject, private DropSink {
  Q_OBJECT

 public:
  using PromptNewPageFunction =
      std::function<void(const std::string& url, const std::string& description)>;

  static constexpr const char* kUnreadableShortcutMessage =
      "None of the dropped files was added: \"%1\" cannot be read.";
  static constexpr const char* kShortcutWithoutUrlMessage =
      "None of the dropped files was added: \"%1\" holds no web page address (Pagewarden "
      "watches http:// and https:// pages).";

  static constexpr const char* kAllInTheListMessage =
      "Nothing was added: the list holds the dropped pages already.";

  PageDropTarget(CVigilonDoc& document, QWidget& area, platform::Prompt& prompt,
                 PromptNewPageFunction prompt_new_page);

  const DragState& state() const { return state_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddPages(const std::vector<LinkPair>& pages) override;
  void PromptNewPage(const std::string& url, const std::string& description) override;
  void RefuseShortcutFiles(const std::string& path, bool readable) override;
  // Shows `text` once the drop has ended, so that the drag source is not kept waiting.
  void TellLater(std::string text, platform::Prompt::Icon icon);

  CVigilonDoc& document_;
  QWidget& area_;
  platform::Prompt& prompt_;
  PromptNewPageFunction prompt_new_page_;
  DragState state_;
};

}  // namespace pw
