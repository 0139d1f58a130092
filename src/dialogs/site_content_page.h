#pragma once

#include <memory>

#include "dialogs/context_help.h"

namespace pw {

class CUrl;

namespace Ui {
class CSiteContentPage;
}

// The Content page of the Web Site Properties sheet: the header lines of the page's last
// response, to read and copy, and above them, when there are none, why the last check
// found no response. Nothing on it is written back.
class CSiteContentPage : public CHelpPropertyPage {
  Q_OBJECT

 public:
  // Copies the header text of `page`; the caller holds its lock.
  CSiteContentPage(const CUrl& page, QWidget* parent = nullptr);
  ~CSiteContentPage() override;
  HelpIds GetHelpIds() const override;

 private:
  const std::unique_ptr<Ui::CSiteContentPage> ui_;
};

}  // namespace pw
