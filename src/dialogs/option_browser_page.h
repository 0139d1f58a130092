#pragma once

#include <memory>
#include <string>

#include "dialogs/context_help.h"
#include "document/browser_settings.h"

class QButtonGroup;

namespace pw {

namespace Ui {
class OptionBrowserPage;
}

// The Browser page of the Options sheet: open pages through the desktop's handler for web
// addresses (Launch URL) or with a browser program of the user's choosing (Launch
// Program). The path field and Browse follow the chosen mode at once; nothing is checked.
class OptionBrowserPage : public HelpPropertyPage {
  Q_OBJECT

 public:
  explicit OptionBrowserPage(const BrowserSettingsValues& values, QWidget* parent = nullptr);
  ~OptionBrowserPage() override;

  // The values as the page shows them now.
  BrowserSettingsValues values() const;

 private:
  void ExchangeOut();
  void ExchangeIn();
  void Browse();

  const std::unique_ptr<Ui::OptionBrowserPage> ui_;
  QButtonGroup* modes_;
  BrowserSettingsValues values_;
  std::string original_path_;
};

}  // namespace pw
