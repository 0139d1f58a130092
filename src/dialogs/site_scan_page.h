#pragma once

#include <cstdint>
#include <memory>

#include "dialogs/context_help.h"

class QButtonGroup;

namespace pw {

class PageRecord;

namespace Ui {
class SiteScanPage;
}

// The Scan page of the Web Site Properties sheet: the page's four time stamps, formatted
// once when the page is built, and its scan frequency to choose.
class SiteScanPage : public HelpPropertyPage {
  Q_OBJECT

 public:
  // Copies the values of `page`; the caller holds its lock.
  SiteScanPage(const PageRecord& page, QWidget* parent = nullptr);
  ~SiteScanPage() override;

  // The chosen frequency: kHourly, kDaily, kWeekly or kManual.
  std::int32_t frequency() const { return selection_; }

 private:
  const std::unique_ptr<Ui::SiteScanPage> ui_;
  QButtonGroup* frequencies_;
  std::int32_t selection_;
};

}  // namespace pw
