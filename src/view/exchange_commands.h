#pragma once

#include <QObject>

class QWidget;

namespace pw {

namespace platform {
class Prompt;
}
class ActionCollection;
class PageListView;
class PageDropTarget;

// Cut, Copy and Paste of the list, and the list as a drop target: connects the three
// actions of `actions` with their enabling rules (Cut and Copy while exactly one row is
// selected, Paste always), and makes the whole list window, the hint card included, take
// drops. A failed command is reported through `prompt`; dialogs open over `owner`. UI
// thread; everything passed in must outlive it.
class ExchangeCommands final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kCopyFailedMessage = "The page could not be put on the Clipboard.";
  static constexpr const char* kDamagedPasteMessage =
      "The page on the Clipboard cannot be read: its data is incomplete or damaged.";
  static constexpr const char* kOtherSchemePasteMessage =
      "The address on the Clipboard cannot be added: Pagewarden watches http:// and https:// "
      "pages.";
  static constexpr const char* kNothingToPasteMessage =
      "The Clipboard holds no page and no web page address to paste.";

  ExchangeCommands(PageListView& view, ActionCollection& actions, platform::Prompt& prompt,
                   QWidget* owner);

  void Copy();
  void Cut();
  void Paste();
  PageDropTarget& drop_target() { return *drop_target_; }

 protected:
  // Keeps the lists' own Ctrl+C (the current cell's text as plain text) from taking the
  // key while Copy is disabled.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateEnabling();

  PageListView& view_;
  ActionCollection& actions_;
  platform::Prompt& prompt_;
  QWidget* owner_;
  PageDropTarget* drop_target_;  // a child of the view
};

}  // namespace pw
