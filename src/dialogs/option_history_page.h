#pragma once

#include <cstdint>
#include <memory>

#include <QString>

#include "dialogs/context_help.h"
#include "history/version_store.h"

namespace pw {

namespace Ui {
class OptionHistoryPage;
}
namespace platform {
class Prompt;
}

// The History page of the Options sheet: the space the history takes, the two limits of
// what it keeps (versions of each page, megabytes in all) and Forget All History, which
// asks first and then forgets at once, whatever the sheet's end. Without a store (the
// history could not be opened) the limits can still be set and nothing can be forgotten.
// Without one while the program is still opening the history, the page says so and takes
// the store up as soon as it is open. The store and the prompt must outlive the page.
class OptionHistoryPage : public HelpPropertyPage {
  Q_OBJECT

 public:
  OptionHistoryPage(const history::Limits& limits, history::VersionStore* store,
                    platform::Prompt& prompt, QWidget* parent = nullptr);
  ~OptionHistoryPage() override;

  // The limits as the page shows them now.
  history::Limits limits() const;
  // The store the page has now: null while the history is being opened, and without one.
  history::VersionStore* store() const { return store_; }
  // "12.4 MB" and the like: bytes in the largest unit that keeps them at least 1.
  static QString SizeText(std::int64_t bytes);

 private:
  void ShowSpaceUsed();
  void ForgetAll();
  void OnHistoryOpened();

  const std::unique_ptr<Ui::OptionHistoryPage> ui_;
  history::VersionStore* store_;
  platform::Prompt& prompt_;
};

}  // namespace pw
