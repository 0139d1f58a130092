#pragma once

#include <memory>

#include "dialogs/context_help.h"

namespace pw {

class PageRecord;

namespace Ui {
class SiteContentPage;
}

// The Content page of the Web Site Properties sheet: the header lines of the page's last
// response, to read and copy, and above them, when there are none, why the last check
// found no response. Nothing on it is written back.
class SiteContentPage : public HelpPropertyPage {
  Q_OBJECT

 public:
  // Copies the header text of `page`; the caller holds its lock.
  SiteContentPage(const PageRecord& page, QWidget* parent = nullptr);
  ~SiteContentPage() override;

 private:
  const std::unique_ptr<Ui::SiteContentPage> ui_;
};

}  // namespace pw
