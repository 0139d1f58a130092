#pragma once

#include <memory>
#include <string>

#include "dialogs/context_help.h"

namespace pw {

namespace Ui {
class AddPageDialog;
}

namespace platform {
class Prompt;
}

// What a dialog says to an address that the URL rule refuses (another scheme than http://
// and https://).
std::string OtherSchemeMessage(const std::string& url);

// The Add New Page dialog: the URL and the description of a page to watch. OK with an
// address that the URL rule refuses says why (through `prompt`, which must outlive the
// dialog) and keeps the dialog open; everything else is taken as the user leaves it.
class AddPageDialog : public HelpDialog {
  Q_OBJECT

 public:
  AddPageDialog(QWidget* owner, const std::string& url, const std::string& description,
                platform::Prompt& prompt);
  ~AddPageDialog() override;
  QString HelpTopic() const override;

  // The texts as the user left them, byte for byte the given ones when not edited.
  std::string url() const;
  std::string description() const;

  void accept() override;

 private:
  platform::Prompt& prompt_;
  const std::unique_ptr<Ui::AddPageDialog> ui_;
  std::string original_url_;
  std::string original_description_;
};

}  // namespace pw
