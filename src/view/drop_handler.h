#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <QAbstractNativeEventFilter>
#include <QObject>

#include "exchange/drop_target.h"
#include "platform/prompt.h"
#include "view/xdnd_selection.h"

class QMimeData;
class QWidget;

namespace pw {

class PageList;

// The formats of a Qt drag as the drop rules ask for them. "text/x-moz-url", which Qt's
// X11 support passes on only as "text/uri-list" without the link's title, is there only
// when Qt has it under its own name (PageDropTarget reads it from the drag's X selection).
// `data` must outlive this.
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

// What a drag gave at its entry, kept so that it can be judged again without asking its
// owner twice: once its links have come from the X selection. Asks `live` (while
// attached) for what it has not recorded; without it, what is not recorded is absent.
class RecordedDragData final : public DragData {
 public:
  void Attach(DragData* live) { live_ = live; }
  // `format` as offered (`bytes`) or as absent, whatever `live` says.
  void Set(std::string_view format, bool offered, std::vector<std::uint8_t> bytes);
  void Clear();
  bool Get(std::string_view format, std::vector<std::uint8_t>* bytes) override;
  bool GetFileContents(std::size_t index, std::vector<std::uint8_t>* bytes) override;

 private:
  struct Entry {
    bool offered = false;
    std::vector<std::uint8_t> bytes;
  };
  DragData* live_ = nullptr;
  std::map<std::string, Entry, std::less<>> formats_;
  std::map<std::size_t, Entry> contents_;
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
//
// On X11 a drag's links with their titles are asked for at the entry and come later; until
// then the drag is judged by what Qt has. A drop that comes before them waits, its X
// message held back from Qt, until they come or the wait times out, and is then handed to
// Qt again: the drag's owner keeps its data until the drop is finished, and the window
// goes on with its events meanwhile.
class PageDropTarget final : public QObject, private DropSink, private QAbstractNativeEventFilter {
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

  // How long a drag's links are waited for; a drop waits at most this long for them.
  static constexpr std::chrono::milliseconds kLinksTimeout{2000};

  PageDropTarget(PageList& document, QWidget& area, platform::Prompt& prompt,
                 PromptNewPageFunction prompt_new_page);
  ~PageDropTarget() override;

  const DragState& state() const { return state_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Enter(const QMimeData& data);
  void OnLinks(bool ok, const std::vector<std::uint8_t>& bytes);
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
  void ReleaseHeldDrop();
  void AddPages(const std::vector<LinkPair>& pages) override;
  void PromptNewPage(const std::string& url, const std::string& description) override;
  void RefuseShortcutFiles(const std::string& path, bool readable) override;
  // Shows `text` once the drop has ended, so that the drag source is not kept waiting.
  void TellLater(std::string text, platform::Prompt::Icon icon);

  PageList& document_;
  QWidget& area_;
  platform::Prompt& prompt_;
  PromptNewPageFunction prompt_new_page_;
  DragState state_;
  RecordedDragData recorded_;  // the current drag's, from its entry
  XdndSelection reader_;
  std::uint32_t drop_message_ = 0;  // the atom XdndDrop; 0 without X11
  bool holding_drop_ = false;
  std::array<char, 32> held_drop_{};  // the X event, as it came
};

}  // namespace pw
