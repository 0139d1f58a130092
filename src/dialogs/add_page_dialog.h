#pragma once

#include <memory>
#include <string>

#include "dialogs/context_help.h"

namespace pw {

namespace Ui {
class CAddPageDialog;
}

// The Add New Page dialog: the URL and the description of a page to watch, both taken as
// the user leaves them (the dialog checks nothing).
class CAddPageDialog : public CHelpDialog {
  Q_OBJECT

 public:
  CAddPageDialog(QWidget* owner, const std::string& url, const std::string& description);
  ~CAddPageDialog() override;
  HelpIds GetHelpIds() const override;
  QString HelpTopic() const override;

  // The texts as the user left them, byte for byte the given ones when not edited.
  std::string url() const;
  std::string description() const;

 private:
  const std::unique_ptr<Ui::CAddPageDialog> ui_;
  std::string original_url_;
  std::string original_description_;
};

}  // namespace pw
